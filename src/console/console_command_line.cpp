/*
 * Describes the updater's options as data, checks how they combine and hands control to the window
 * or the terminal front end. The parser in cli calls back into one nameless command, which rejects
 * bad combinations first, then names the database file, then takes the instance lock and holds it
 * while the front end runs. When the lock is taken by another updater, the command reports on that
 * one or brings its window forward instead. After the parser returns, device discovery is stopped,
 * and that decides how the process exits.
 */
#include "console/console_command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/verbosity.h"
#include "console/console_updater.h"
#include "devicelink/database_source.h"
#include "devicelink/gpsl.h"
#include "platform/instance_lock.h"
#include "platform/printable_text.h"
#include "platform/usb/device_watch.h"
#include "workflow/database_at_start.h"
#include "workflow/update_log.h"

namespace velmar {
namespace {

// A week is more than anyone waits at a terminal; a bound keeps the
// milliseconds in range.
constexpr unsigned kMaxTimeoutSeconds = 7 * 24 * 3600;

unsigned TimeoutSeconds(const QString& text) {
    bool ok = false;
    const unsigned seconds = text.toUInt(&ok, 10);
    // toUInt clears ok for text that is no decimal number, a negative one or one that overflows.
    // The upper bound is 604800 seconds, or 604800000 milliseconds, which still fits a signed
    // 32-bit integer.
    if (!ok || seconds == 0 || seconds > kMaxTimeoutSeconds)
        throw cli::UsageError("--timeout needs a number of seconds from 1 to " +
                              std::to_string(kMaxTimeoutSeconds));
    return seconds;
}

// --version also says which camera database the updates would use, as the
// About box does.
QString DatabaseVersionNote(const cli::Invocation& invocation) {
    // The file is named before the check below begins, in the same order as a normal run, so both
    // speak of the same database.
    if (invocation.IsSet("database"))
        SetDatabaseFile(invocation.Value("database").toStdString());
    DatabaseAtStart database(g_gpsl.m_baseDir);
    const DatabaseVerdict& verdict = database.Wait();
    // A database that cannot be used does not make --version fail: its file and the problem are
    // printed in place of the summary.
    const std::string text = verdict.Usable()
                                 ? DatabaseSummary(verdict)
                                 : PrintableText(verdict.file) + ": " + verdict.problem;
    return QString::fromStdString(text);
}

}  // namespace

int RunUpdaterProgram(int argc, char** argv, WindowFrontEnd window,
                      RunningWindowProbe runningWindow) {
    // The fields are filled by position, so their order must follow the Program struct: the first
    // bare true is emulate, the second is usb. The exit status lines at the end repeat in words
    // the values in cli/exit_codes.h and must change with them.
    const cli::Program program{
        "DFUpdate_corvane",
        "Updates the camera database of every Velmar210 plugged in, one after the other:\n"
        "in a window, or on the terminal with --console.",
        {{{"console"}, "run on the terminal instead of in a window"},
         {{"once"},
          "with --console: stop once every Velmar210 connected has had its update, one "
          "result line per device, with exit status 0 when every update completed and 1 "
          "when one failed"},
         {{"timeout"},
          "with --once: give up when no Velmar210 has arrived after SECONDS (exit status 3, "
          "or 4 when a DFU device is connected that cannot be updated); also how long a "
          "device unplugged during its update is waited for (30 seconds without it); a "
          "device that is being read or updated is never cut short",
          "SECONDS"},
         {{"database"},
          "update from this encrypted camera database instead of the one installed with the "
          "program; it is checked at start like that one",
          "FILE"}},
        true,
        "plug in an emulated Velmar210 instead of USB hardware, its memory kept in FILE when "
        "given; the window's context menu plugs it in and out",
        "Every update is recorded in $XDG_STATE_HOME/velmar210/updates.log (by default\n"
        "~/.local/state/velmar210/updates.log): time, device, steps, result and cause.\n"
        "\n"
        "Report bugs: describe what happened and attach the update log.",
        true,
        "  1    also: an update failed, or another updater is running\n"
        "  3    with --once --timeout: no Velmar210 was found in time\n"
        "  4    with --once --timeout: a DFU device is connected but cannot be updated (no\n"
        "       permission, held by another program, no answer, not a Velmar210); with\n"
        "       --once also: another program kept a Velmar210 (its serial is told) and no\n"
        "       other update failed\n"
        "  5    with --console: the camera database cannot be used (said at start, before any "
        "device)"};
    cli::SetVersionNote(DatabaseVersionNote);
    // The empty name makes this the program itself rather than a subcommand. Capturing by
    // reference works because the command runs inside RunProgram below, while this function's
    // parameters still exist.
    const cli::Command main{
        {}, {}, {}, {}, {}, [&](cli::Invocation& invocation) {
            if (!invocation.Positional().isEmpty())
                throw cli::UsageError("unexpected argument '" +
                                      invocation.Positional().first().toStdString() + "'");
            // Without a window front end the terminal is the only choice, so there --once is
            // accepted even without --console.
            const bool console = invocation.IsSet("console") || window == nullptr;
            if (invocation.IsSet("once") && !console)
                throw cli::UsageError("--once works with --console only");
            std::optional<unsigned> timeout;
            // Since --once has already been tied to the terminal, requiring it here ties --timeout
            // to the terminal as well.
            if (invocation.IsSet("timeout")) {
                if (!invocation.IsSet("once"))
                    throw cli::UsageError("--timeout works with --console --once only");
                timeout = TimeoutSeconds(invocation.Value("timeout"));
            }
            if (invocation.IsSet("database"))
                SetDatabaseFile(invocation.Value("database").toStdString());
            qCDebug(lcUpdate, "%s front end; update log %s", console ? "terminal" : "window",
                    UpdateLogPath().c_str());
            // One updater at a time, window or console; help and version are
            // answered before this.
            const InstanceLock lock;
            // The lock is a local of this command, so it lasts until the front end called below
            // has returned.
            if (!lock.Held()) {
                // Only a lock refused because another updater runs is worth a probe. For another
                // lock error, or with no probe to call, the plain refusal supplies the message and
                // the exit status.
                if (lock.Error() != kAlreadyRunningText || runningWindow == nullptr)
                    return RefuseToStart(lock);
                // Only a start that wanted a window asks the running one to come forward; a
                // terminal start just learns its process id.
                const std::optional<long> pid = runningWindow(!console);
                // A desktop launcher passes this token so that the window it leads to may take the
                // focus; an empty value counts as none.
                const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
                if (pid && !console && token != nullptr && *token != '\0')
                    return 0;  // the running window is in front now
                if (pid && !console) {
                    // Without a launcher's token a compositor may keep the
                    // window where it is (Wayland): the terminal learns why
                    // nothing new opened.
                    std::string text = kAlreadyRunningText;
                    text.pop_back();
                    std::fprintf(stderr,
                                 "DFUpdate_corvane: %s in a window (process %ld); it was asked "
                                 "to come to the front.\n",
                                 text.c_str(), *pid);
                    return 0;
                }
                // Reached by a terminal start, or by a window start that no window answered.
                // Unlike the cases above, this one ends with the already-running status instead of
                // 0.
                std::string text = kAlreadyRunningText;
                text.pop_back();  // its full stop
                text += pid ? " in a window (process " + std::to_string(*pid) + ")."
                            : " on a terminal, or in a window that does not answer.";
                std::fprintf(stderr, "DFUpdate_corvane: %s\n", text.c_str());
                return kAlreadyRunningExit;
            }
            if (console)
                return RunConsoleUpdater(argc, argv,
                                         {invocation.Emulate(), invocation.IsSet("once"), timeout});
            // window cannot be null here, because a null one has set console above.
            return window(argc, argv, invocation.Emulate());
        }};
    // By the time this returns, the command has ended and its instance lock is gone.
    const int status = cli::RunProgram(program, main, argc, argv);
    // Everything of the run is done and said. A discovery still reading a
    // device that does not answer (each string may take seconds) is not waited
    // for: nothing of it is kept, and the exit would wait on that device.
    if (StopDiscovery()) {
        // _exit skips the usual flushing of stdio buffers, so output still held there would be
        // lost without this call.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

}  // namespace velmar

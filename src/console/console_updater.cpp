#include "console/console_updater.h"

#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "console/console_view.h"
#include "console/unusable_device.h"
#include "devicelink/database_source.h"
#include "devicelink/device_qualification.h"
#include "devicelink/gpsl.h"
#include "platform/printable_text.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/usb/device_watch.h"
#include "platform/usb/emulated/emulation.h"
#include "resources/qt_resource_module.h"
#include "workflow/database_at_start.h"
#include "workflow/device_results.h"
#include "workflow/update_log.h"
#include "workflow/update_state.h"
#include "workflow/update_worker.h"

namespace velmar {
namespace {

struct Options {
    std::optional<std::string> emulate;  // memory file, empty for memory only
    bool once = false;
    std::optional<unsigned> timeoutSeconds;
};

// How long the emulated device stays unplugged between two updates.
constexpr std::chrono::seconds kUnpluggedTime{2};
// How long a Velmar210 that is ready when the time limit passes is given to be
// taken by the worker (its device timer looks every half second) before the
// time limit is looked at again.
constexpr std::chrono::seconds kTakenWithin{2};
// How long past the time limit discovery's first look is waited for while it
// lists nothing yet (a device reading its strings slowly).
constexpr std::chrono::seconds kFirstLookLimit{30};

// Ctrl-C or a termination request: the loop notices it at its next tick and
// closes the way the window does, so an unfinished update's decrypted database
// is removed rather than left behind.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The terminal closed (SIGHUP) and Ctrl-\ (SIGQUIT) end the run the same way.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

// A text of the current module with its "%s" filled in.
std::string Filled(const QtResourceModule& strings, std::string_view key, const char* fallback,
                   const std::string& value) {
    std::string text = strings.Text(key).value_or(fallback);
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// After a failed update: its cause, as the update log records it, and where
// that record is, for support; only a log that was written is named.
void ReportFailure(const QtResourceModule& strings, ConsoleView& view) {
    if (const std::string cause = LastRecordedCause(); !cause.empty())
        view.PrintLine(Filled(strings, "updater/cause", "Cause: %s", cause));
    if (const std::string log = WrittenUpdateLog(); !log.empty())
        view.PrintLine(Filled(strings, "updater/log", "Details are in the update log %s", log));
}

// Once per run: the update log cannot be written, and the updates go on.
void ReportLogProblem(const QtResourceModule& strings, ConsoleView& view, bool& told) {
    if (const std::string problem = TakeUpdateLogProblem(); !problem.empty() && !told) {
        told = true;
        view.PrintLine(Filled(strings, "updater/log-unwritten",
                              "The update log cannot be written: %s", problem));
    }
}

// The database judged before the first device; the exit status when it
// cannot be used.
std::optional<int> CheckDatabase(ConsoleView& view) {
    DatabaseAtStart database(g_gpsl.m_baseDir);
    const DatabaseVerdict& verdict = database.Wait();
    if (!verdict.Usable()) {
        std::fprintf(stderr, "%s\n", DatabaseProblemText(verdict).c_str());
        return cli::kExitDatabaseUnusable;
    }
    SetDatabaseSummary(DatabaseSummary(verdict));
    if (const std::string notice = DatabaseNoticeText(verdict); !notice.empty())
        view.PrintLine(notice);
    return std::nullopt;
}

// --once: every Velmar210 connected when the last update ended has had its
// update. The worker has published the result of each finished update; when
// none waited then, or the worker waits for the updated device to leave with
// nothing waiting (a waiting one left again), the run is over.
bool EveryConnectedDeviceHadItsUpdate(const ConsoleView& view, unsigned finished) {
    const DeviceResult result = LastDeviceResult();
    if (finished == 0 || result.number < finished)
        return false;
    return result.waiting == 0 ||
           (g_updateState.load() == WaitRemoval && view.IsTimerRunning(kRemovalTimer));
}

int Run(const Options& options) {
    // The program's own English strings, unless a language pack says otherwise.
    std::shared_ptr<QtResourceModule> strings = QtResourceModule::Program();
    SetResourceModule(strings.get());
    MemoryProgressBar bar;
    SetProgressBar(&bar);

    std::unique_ptr<EmulationSession> emulation;
    if (options.emulate) {
        Velmar210Config config;
        config.memoryFile = *options.emulate;
        emulation = std::make_unique<EmulationSession>(config);
    }

    CatchInterrupts();
    const bool terminal = ::isatty(::fileno(stdout)) != 0;
    ConsoleView view(TimerLoop::Time::Real, bar, stdout, terminal);
    // No update starts with a database that cannot be used: said at once,
    // before any device is waited for.
    if (const std::optional<int> refused = CheckDatabase(view); refused) {
        SetProgressBar(nullptr);
        SetResourceModule(nullptr);
        return *refused;
    }
    if (options.once)
        view.EndWithLastResult();
    // A device that left during its update is waited for as long as one that
    // has not yet come.
    if (options.timeoutSeconds)
        SetDeviceReturnWait(std::chrono::seconds(*options.timeoutSeconds));
    view.SetTimer(kPollTimer, kPollPeriodMs);  // the view's own poll timer
    auto worker = std::make_unique<UpdateWorkerThread>(view);

    // Without --once the emulated device is unplugged after each update and
    // plugged in again a little later, so that the next round can be seen.
    unsigned handled = 0;
    unsigned failuresReported = 0;
    std::optional<TimerLoop::Milliseconds> unpluggedAt;
    bool timedOut = false;
    std::optional<UnusableDevice> unusable;  // what was connected when the time was up
    TimerLoop::Milliseconds lookAgainAt{0};  // a device seen ready at the time limit
    bool logProblemTold = false;
    std::string previousShown;
    auto done = [&] {
        if (g_interrupted != 0)
            return true;
        // What the device held before, once per device (the worker empties it
        // between devices).
        if (std::string previous = g_gpsl.m_previousDatabase.Get(); previous != previousShown) {
            if (!previous.empty())
                view.PrintLine(previous);
            previousShown = std::move(previous);
        }
        const unsigned finished = g_updateCounts.Finished();
        if (const unsigned failed = g_updateCounts.failed.load(); failed > failuresReported) {
            failuresReported = failed;
            ReportFailure(*strings, view);
        }
        ReportLogProblem(*strings, view, logProblemTold);
        // Only while the worker waits for a device to arrive: a device that is
        // being read or updated is never cut short.
        if (options.timeoutSeconds && finished == 0 && g_updateState.load() == Connect &&
            view.IsTimerRunning(kDeviceTimer) &&
            view.Now() >= std::chrono::seconds(*options.timeoutSeconds) &&
            view.Now() >= lookAgainAt) {
            // A fresh look: on a slow start discovery's first list may not be
            // in yet, and a device that is there is no device that did not come.
            const std::vector<DfuInterfaceInfo> present = FreshDfuInterfaces(kFreshLookWait);
            if (ChooseVelmar210(g_gpsl.m_arrivals.NotEnded(present)).ready) {
                // It came in time: the worker takes it at its next look.
                lookAgainAt = view.Now() + kTakenWithin;
                return false;
            }
            // Nothing listed yet while discovery's first look is still under
            // way: a device whose strings come slowly arrived and is being
            // identified (one that never answers is listed after the first
            // string's time-out, and told below).
            if (present.empty() && DiscoveryUnderWayFor() >= kSlowDiscovery &&
                view.Now() < std::chrono::seconds(*options.timeoutSeconds) + kFirstLookLimit) {
                lookAgainAt = view.Now() + kTakenWithin;
                return false;
            }
            timedOut = true;
            unusable = WhyUnusable(present);
            return true;
        }
        if (options.once)
            return EveryConnectedDeviceHadItsUpdate(view, finished);
        if (emulation) {
            if (finished > handled) {
                handled = finished;
                emulation->Device().Unplug();
                unpluggedAt = view.Now();
            } else if (unpluggedAt && view.Now() - *unpluggedAt >= kUnpluggedTime) {
                emulation->Device().Plug();
                unpluggedAt.reset();
            }
        }
        return false;
    };
    view.RunUntil(done);

    for (int id = kPollTimer; id <= kDownloadingTimer; ++id)
        view.KillTimer(id);
    worker->Stop();
    worker.reset();
    view.DrawBar();
    view.EndBar();
    // Each device that another program kept, by its serial number.
    const std::vector<std::string> held = HeldByAnother();
    for (const std::string& serial : held)
        view.PrintLine(Filled(*strings, "updater/held",
                              "The Velmar210 (serial %s) stayed in use by another program and "
                              "was not updated: close that program, then plug the device in "
                              "again.",
                              serial.empty() ? "?" : PrintableText(serial)));
    if (timedOut && unusable)
        view.PrintLine(strings->Text(unusable->key).value_or(unusable->text));
    else if (timedOut)
        view.PrintLine(Filled(*strings, "updater/timeout",
                              "No Velmar210 was found in time (--timeout %s).",
                              std::to_string(*options.timeoutSeconds)));
    SetProgressBar(nullptr);
    SetResourceModule(nullptr);
    if (g_interrupted != 0)
        return cli::kExitInterrupted;
    if (timedOut)
        return unusable ? cli::kExitDeviceUnusable : cli::kExitNoDevice;
    // Success only when every device's update completed; a device that
    // could not be updated because another program kept it, and no other
    // failure, is one that cannot be updated.
    const unsigned failed = g_updateCounts.failed.load();
    if (g_updateCounts.completed.load() >= 1 && failed == 0)
        return cli::kExitSuccess;
    if (!held.empty() && failed == held.size())
        return cli::kExitDeviceUnusable;
    return cli::kExitFailure;
}

}  // namespace

int RunConsoleUpdater(int argc, char** argv, const ConsoleOptions& consoleOptions) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("DFUpdate_corvane");
    Options options;
    options.emulate = consoleOptions.emulate;
    options.once = consoleOptions.once;
    options.timeoutSeconds = consoleOptions.timeoutSeconds;
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return cli::kExitFailure;
    }
}

}  // namespace velmar

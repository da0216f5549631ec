#include "console/console_updater.h"

#include <unistd.h>

#include <csignal>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/console_view.h"
#include "devicelink/gpsl.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/usb/emulation.h"
#include "strings/qt_resource_module.h"
#include "workflow/update_state.h"
#include "workflow/update_worker.h"

namespace velmar {
namespace {

struct Options {
    std::optional<std::string> emulate;  // memory file, empty for memory only
    bool once = false;
};

// How long the emulated device stays unplugged between two updates.
constexpr std::chrono::seconds kUnpluggedTime{2};

// Exit codes.
constexpr int kSuccess = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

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
    view.SetTimer(kPollTimer, kPollPeriodMs);  // the view's own poll timer
    auto worker = std::make_unique<UpdateWorkerThread>(view);

    // Without --once the emulated device is unplugged after each update and
    // plugged in again a little later, so that the next round can be seen.
    unsigned handled = 0;
    std::optional<TimerLoop::Milliseconds> unpluggedAt;
    auto done = [&] {
        if (g_interrupted != 0)
            return true;
        const unsigned finished = g_updateCounts.Finished();
        if (options.once)
            return finished >= 1;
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
    std::fputs("\n", stdout);
    SetProgressBar(nullptr);
    SetResourceModule(nullptr);
    if (g_interrupted != 0)
        return kInterrupted;
    return g_updateCounts.completed.load() >= 1 ? kSuccess : kUpdateFailed;
}

}  // namespace

int RunConsoleUpdater(int argc, char** argv) {
    std::optional<std::string> emulate = TakeEmulateOption(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("DFUpdate_corvane");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Updates the camera database of every Velmar210 plugged in, one after the other.\n"
        "--emulate[=MEMORY_FILE]  plug in an emulated Velmar210 instead of USB hardware\n"
        "                         (its memory kept in MEMORY_FILE when given)");
    parser.addHelpOption();
    parser.addOption({"console", "Run on the terminal (the only front end of this build)."});
    parser.addOption({"once",
                      "Stop after the first device: exit code 0 when its update "
                      "completed, 1 when it failed."});
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", qPrintable(parser.errorText()));
        return kUsage;
    }
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "DFUpdate_corvane: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().first()));
        return kUsage;
    }
    Options options;
    options.emulate = std::move(emulate);
    options.once = parser.isSet("once");
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return kUpdateFailed;
    }
}

}  // namespace velmar

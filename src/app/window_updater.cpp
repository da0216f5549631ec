#include "app/window_updater.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/close_on_signals.h"
#include "app/desktop_session.h"
#include "app/dfupdate_app.h"
#include "app/dfupdate_view.h"
#include "app/display_loss.h"
#include "app/unfinished_stop.h"
#include "app/window_activation.h"
#include "platform/usb/emulated/emulation.h"

namespace velmar {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

// While it lives, a fatal error of Qt (its platform could not start) ends the
// process with the hint to the terminal front end and the usage status.
class FatalDisplayHint {
public:
    FatalDisplayHint() : previous_(qInstallMessageHandler(Handle)) { s_previous = previous_; }
    ~FatalDisplayHint() { qInstallMessageHandler(previous_); }
    FatalDisplayHint(const FatalDisplayHint&) = delete;
    FatalDisplayHint& operator=(const FatalDisplayHint&) = delete;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtFatalMsg) {
            if (s_previous != nullptr)
                s_previous(type, context, text);
            return;
        }
        std::fprintf(stderr, "DFUpdate_corvane: the window system could not be started (%s)%s\n",
                     qPrintable(text.section(QLatin1Char('.'), 0, 0)), kConsoleHint);
        std::fflush(nullptr);
        std::_Exit(kUsage);
    }

    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler previous_;
};

}  // namespace

int RunWindowUpdater(int argc, char** argv, const std::optional<std::string>& emulate) {
    // Beside the instance lock, which was taken before the session below may
    // name a runtime folder of its own.
    const std::filesystem::path activationSocket = WindowSocketPath();
    // Out of the environment before Qt's threads and the update's start.
    const std::string startupToken = TakeStartupActivationToken();
    // Qt ends the process when no window system answers; say why first.
    if (const auto problem = PrepareDesktopSession()) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", problem->c_str());
        return kUsage;
    }
    // A display that passed the check but fails Qt all the same (a socket that
    // answers but is no window system) ends in Qt's fatal error: the same hint
    // and status instead of an abort.
    std::optional<QApplication> app;
    {
        const FatalDisplayHint hint;
        app.emplace(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("DFUpdate_corvane"));
    // Ties the window to the installed desktop entry (its name and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.velmar210.updater"));

    try {
        // Declared before the application object: the device outlives the
        // worker, which the frame ends when it closes.
        std::unique_ptr<EmulationSession> emulation;
        std::string emulationError;
        if (emulate) {
            Velmar210Config config;
            config.memoryFile = *emulate;
            try {
                emulation = std::make_unique<EmulationSession>(config);
            } catch (const std::exception& error) {
                emulationError = error.what();
            }
        }
        CDFUpdate_corvaneApp updater;
        CMainFrame::Options options;
        options.emulatedDevice = emulation ? &emulation->Device() : nullptr;
        // Without the device it was asked for, the window updates nothing.
        options.view.startWorker = emulationError.empty();
        if (!updater.InitInstance(options))
            return kFailure;
        if (!startupToken.empty())
            BringToFront(*updater.frame(), startupToken);
        const CloseOnSignals closeOnSignals(*updater.frame());
        // A second start brings this window to the front.
        const WindowActivation activation(*updater.frame(), activationSocket);
        if (!activation.Listening())
            std::fprintf(stderr, "DFUpdate_corvane: a second start cannot show this window: %s\n",
                         activation.Error().c_str());
        // A display that goes away is a stop like a signal, and then the end.
        CDFUpdate_corvaneView* view = updater.frame()->view();
        const DisplayLossGuard displayLoss(
            {.requestStop = [view] { view->AskStop(); },
             .waitForStop = [view] { view->WaitForStop(); },
             .abandon = [view] { return AbandonStop(view->StateAtStop()); }});
        if (!emulationError.empty()) {
            std::fprintf(stderr, "DFUpdate_corvane: %s\n", emulationError.c_str());
            updater.frame()->ShowStartupError(emulationError);
            app->exec();
            return kFailure;
        }
        const int status = app->exec();
        return closeOnSignals.Received() ? kInterrupted : status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return kFailure;
    }
}

}  // namespace velmar

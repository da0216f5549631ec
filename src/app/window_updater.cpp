#include "app/window_updater.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/close_on_signals.h"
#include "app/desktop_session.h"
#include "app/dfupdate_app.h"
#include "platform/usb/emulated/emulation.h"

namespace velmar {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

}  // namespace

int RunWindowUpdater(int argc, char** argv, const std::optional<std::string>& emulate) {
    // Qt ends the process when no window system answers; say why first.
    if (const auto problem = PrepareDesktopSession()) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", problem->c_str());
        return kUsage;
    }
    QApplication app(argc, argv);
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
        const CloseOnSignals closeOnSignals(*updater.frame());
        if (!emulationError.empty()) {
            std::fprintf(stderr, "DFUpdate_corvane: %s\n", emulationError.c_str());
            updater.frame()->ShowStartupError(emulationError);
            QApplication::exec();
            return kFailure;
        }
        const int status = QApplication::exec();
        return closeOnSignals.Received() ? kInterrupted : status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return kFailure;
    }
}

}  // namespace velmar

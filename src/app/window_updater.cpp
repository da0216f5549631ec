#include "app/window_updater.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/close_on_signals.h"
#include "app/dfupdate_app.h"
#include "platform/usb/emulation.h"

namespace velmar {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Qt ends the process when no window system answers; say why first.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
}  // namespace

int RunWindowUpdater(int argc, char** argv, const std::optional<std::string>& emulate) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "DFUpdate_corvane: no display to open the window on; "
                     "run with --console for the terminal front end\n");
        return kUsage;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DFUpdate_corvane"));
    // Ties the window to the installed desktop entry (its name and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("velmar210-updater"));

    try {
        // Declared before the application object: the device outlives the
        // worker, which the frame ends when it closes.
        std::unique_ptr<EmulationSession> emulation;
        if (emulate) {
            Velmar210Config config;
            config.memoryFile = *emulate;
            emulation = std::make_unique<EmulationSession>(config);
        }
        CDFUpdate_corvaneApp updater;
        CMainFrame::Options options;
        options.emulatedDevice = emulation ? &emulation->Device() : nullptr;
        if (!updater.InitInstance(options))
            return kFailure;
        const CloseOnSignals closeOnSignals(*updater.frame());
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return kFailure;
    }
}

}  // namespace velmar

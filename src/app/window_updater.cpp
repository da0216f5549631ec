#include "app/window_updater.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/dfupdate_app.h"
#include "platform/usb/emulation.h"

namespace velmar {

namespace {
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

}  // namespace

bool WantsConsole(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--console") == 0)
            return true;
    return false;
}

int RunWindowUpdater(int argc, char** argv) {
    std::optional<std::string> emulate = TakeEmulateOption(argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DFUpdate_corvane"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Updates the camera database of every Velmar210 plugged in, one after the other.\n"
        "--emulate[=MEMORY_FILE]  plug in an emulated Velmar210 instead of USB hardware\n"
        "                         (its memory kept in MEMORY_FILE when given); the\n"
        "                         window's context menu plugs it in and out\n"
        "--console                run on the terminal instead of in a window"));
    parser.addHelpOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", qPrintable(parser.errorText()));
        return kUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "DFUpdate_corvane: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().first()));
        return kUsage;
    }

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
        if (!emulationError.empty()) {
            std::fprintf(stderr, "DFUpdate_corvane: %s\n", emulationError.c_str());
            updater.frame()->ShowStartupError(emulationError);
            QApplication::exec();
            return kFailure;
        }
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", error.what());
        return kFailure;
    }
}

}  // namespace velmar

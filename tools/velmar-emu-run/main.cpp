// velmar-emu-run: runs a program with the emulated Velmar210 visible to libusb.
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <exception>

#include "child_process.h"
#include "device_options.h"
#include "launch.h"

int main(int argc, char** argv) {
    std::string preloadError;
    velmar::emurun::EnsurePreloaded(argv, &preloadError);
    QCoreApplication::setApplicationName("velmar-emu-run");
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QTextStream err(stderr);
    velmar::emurun::LaunchOptions options;
    try {
        QString help;
        options = velmar::emurun::ParseLaunchOptions(arguments, &help);
        if (!help.isEmpty()) {
            QTextStream(stdout) << help;
            return 0;
        }
    } catch (const std::invalid_argument& e) {
        err << "velmar-emu-run: " << e.what() << "\nRun 'velmar-emu-run --help' for the options.\n";
        return 2;
    }
    if (!preloadError.empty()) {
        err << "velmar-emu-run: " << QString::fromStdString(preloadError) << '\n';
        return 125;
    }
    try {
        return velmar::emurun::Launch(options);
    } catch (const std::exception& e) {
        err << "velmar-emu-run: " << e.what() << '\n';
        return 125;
    }
}

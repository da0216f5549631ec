// velmar-dfu: runs one subcommand; `velmar-dfu --help` lists them.
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "command_registry.h"

namespace {

using velmar::dfutool::Commands;

void PrintUsage(QTextStream& out) {
    out << "Usage: velmar-dfu COMMAND [OPTIONS] [ARGUMENTS]\n"
        << "DfuSe files and DFU devices of the Velmar210.\n\n"
        << "Commands:\n";
    for (const auto& command : Commands())
        out << "  " << QString::fromUtf8(command.name).leftJustified(12) << ' ' << command.summary
            << '\n';
    out << "\nRun 'velmar-dfu COMMAND --help' for the options of one command.\n";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("velmar-dfu");
    QStringList arguments = QCoreApplication::arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);

    if (arguments.size() < 2) {
        PrintUsage(err);
        return velmar::dfutool::kExitUsage;
    }
    const QString name = arguments.at(1);
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(out);
        return velmar::dfutool::kExitOk;
    }
    for (const auto& command : Commands()) {
        if (name == QLatin1String(command.name)) {
            arguments.removeFirst();
            arguments.first() = "velmar-dfu " + name;
            return command.run(arguments);
        }
    }
    err << "velmar-dfu: unknown command '" << name << "'\n\n";
    PrintUsage(err);
    return velmar::dfutool::kExitUsage;
}

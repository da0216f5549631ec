// velmar-db: the database tool. "velmar-db COMMAND ..." runs one registered
// command; "velmar-db --help" lists them.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "command.h"

namespace {

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: velmar-db COMMAND [OPTIONS] ARGS...\n"
                 "Encrypts, decrypts and prepares the Velmar210 camera database.\n\n"
                 "Commands:\n");
    for (const auto& command : velmar::db::Commands())
        std::fprintf(to, "  %-10.*s %.*s\n", static_cast<int>(command.name.size()),
                     command.name.data(), static_cast<int>(command.summary.size()),
                     command.summary.data());
    std::fprintf(to, "\nRun \"velmar-db COMMAND --help\" for the options of a command.\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("velmar-db");
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const QString name = arguments.at(1);
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    for (const auto& command : velmar::db::Commands()) {
        if (name == QString::fromUtf8(command.name.data(), qsizetype(command.name.size()))) {
            arguments.removeAt(1);
            arguments[0] = "velmar-db " + name;
            return command.run(arguments);
        }
    }
    std::fprintf(stderr, "velmar-db: unknown command \"%s\"\n\n", qUtf8Printable(name));
    PrintUsage(stderr);
    return 2;
}

#include "command.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace velmar::db {
namespace {

// A function-local static: registrars in other files run during static
// initialisation, in an order that no file can rely on.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

const std::vector<Command>& Commands() {
    return Registry();
}

std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments) {
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(arguments.value(0)),
                     qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        // Qt names the executable in the usage line; name the command instead.
        QString text = parser.helpText();
        const QString executable = QCoreApplication::arguments().value(0);
        if (!executable.isEmpty())
            text.replace(text.indexOf(executable), executable.size(), arguments.value(0));
        std::fputs(qUtf8Printable(text), stdout);
        return 0;
    }
    return std::nullopt;
}

int Fail(std::string_view message) {
    std::fprintf(stderr, "velmar-db: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

CommandRegistrar::CommandRegistrar(const Command& command) {
    auto& commands = Registry();
    auto at = std::lower_bound(commands.begin(), commands.end(), command,
                               [](const Command& a, const Command& b) { return a.name < b.name; });
    commands.insert(at, command);
}

}  // namespace velmar::db

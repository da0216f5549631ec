#pragma once
// Subcommands of velmar-db. Each command lives in a file of its own and joins
// the tool through a static CommandRegistrar, so adding one never touches main.cpp.
#include <QCommandLineParser>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

namespace velmar::db {

struct Command {
    std::string_view name;     // the word typed after "velmar-db"
    std::string_view summary;  // one line for "velmar-db --help"
    // Runs the command. arguments[0] is "velmar-db NAME" (for the command's own
    // --help); the rest are the arguments after NAME. Returns the exit code.
    int (*run)(const QStringList& arguments);
};

// Every registered command, sorted by name.
const std::vector<Command>& Commands();

// Parses a command's arguments with parser (its options already added; the
// help option is added here). Returns std::nullopt when the command should go
// on, otherwise the exit code: 0 after --help (printed on stdout), 2 after a
// usage error (reported on stderr).
std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments);

// Prints "velmar-db: message" on stderr and returns the exit code of a failed run (1).
int Fail(std::string_view message);

class CommandRegistrar {
public:
    explicit CommandRegistrar(const Command& command);
};

}  // namespace velmar::db

#pragma once
// The subcommands of velmar-dfu. Each lives in a file of its own and registers
// itself with a namespace-scope RegisterCommand, so adding one never touches main.
#include <QStringList>
#include <vector>

namespace velmar::dfutool {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation failed (damaged file, device error)
inline constexpr int kExitUsage = 2;   // wrong arguments

struct Command {
    const char* name;
    const char* summary;
    // arguments[0] is "velmar-dfu NAME", the rest follows the subcommand's name;
    // suitable for QCommandLineParser::process / parse.
    int (*run)(const QStringList& arguments);
};

struct RegisterCommand {
    explicit RegisterCommand(Command command);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

}  // namespace velmar::dfutool

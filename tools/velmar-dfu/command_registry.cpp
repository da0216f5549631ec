#include "command_registry.h"

#include <algorithm>
#include <cstring>

namespace velmar::dfutool {
namespace {

// A function-local list, so registrations from any file's static initialisers
// find it constructed.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

RegisterCommand::RegisterCommand(Command command) {
    Registry().push_back(command);
}

std::vector<Command> Commands() {
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

}  // namespace velmar::dfutool

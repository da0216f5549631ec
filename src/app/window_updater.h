#pragma once
// The window front end of the updater, as a function the program's main calls.
#include <optional>
#include <string>

namespace velmar {

// Runs the updater in its window; the command line has been parsed already
// (argc and argv go to QApplication). `emulate` is --emulate's memory file.
// Returns the process exit code.
int RunWindowUpdater(int argc, char** argv, const std::optional<std::string>& emulate);

}  // namespace velmar

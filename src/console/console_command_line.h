#pragma once
// The updater's one command line, for both front ends: the window by default,
// the terminal with --console. --help and --version are answered before any
// Qt application object exists, so they work without a display.
#include <optional>
#include <string>

namespace velmar {

// Runs the window front end; null in a build without a window.
using WindowFrontEnd = int (*)(int argc, char** argv, const std::optional<std::string>& emulate);

// Parses the command line and runs the front end it asks for. Returns the
// process exit code.
int RunUpdaterProgram(int argc, char** argv, WindowFrontEnd window);

}  // namespace velmar

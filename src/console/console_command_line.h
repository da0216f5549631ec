#pragma once
// The updater's one command line, for both front ends: the window by default,
// the terminal with --console. --help and --version are answered before any
// Qt application object exists, so they work without a display.
#include <optional>
#include <string>

namespace velmar {

// Runs the window front end; null in a build without a window.
using WindowFrontEnd = int (*)(int argc, char** argv, const std::optional<std::string>& emulate);

// Reaches the window of an updater that is already running: asks it to come to
// the front when `show`; its process id, or nothing when no window answered.
using RunningWindowProbe = std::optional<long> (*)(bool show);

// Parses the command line and runs the front end it asks for. Returns the
// process exit code. With another updater running, a second window brings the
// running one to the front and ends with 0; a second console refuses and says
// what runs.
int RunUpdaterProgram(int argc, char** argv, WindowFrontEnd window,
                      RunningWindowProbe runningWindow = nullptr);

}  // namespace velmar

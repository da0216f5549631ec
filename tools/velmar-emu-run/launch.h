#pragma once
// One run of the launcher: the emulated bus, the command, the plug schedule
// and the signals, until the command exits.
#include "device_options.h"

namespace velmar::emurun {

// Returns the command's exit status. Throws std::runtime_error when the
// emulated device or the command cannot be started.
int Launch(const LaunchOptions& options);

}  // namespace velmar::emurun

#pragma once
// The one reading of "--emulate[=MEMORY_FILE]" on a command line.
#include <optional>
#include <string>

namespace velmar {

// Removes "--emulate" or "--emulate=FILE" from argv (argc shrinks) so that the
// rest goes to the ordinary option parser. Returns nullopt when absent, the
// file name (empty without one) when present.
std::optional<std::string> TakeEmulateOption(int& argc, char** argv);

}  // namespace velmar

#pragma once
// The terminal front end of the updater: the update worker and the view's timer
// handler on a console, with status texts as lines and a text progress bar.
#include <optional>
#include <string>

namespace velmar {

struct ConsoleOptions {
    std::optional<std::string> emulate;  // --emulate: the memory file, empty for none
    bool once = false;                   // stop after the first device
    // With once: give up when no device has come after this many seconds.
    std::optional<unsigned> timeoutSeconds;
};

// Runs the console updater; the command line has been parsed already (argc and
// argv go to QCoreApplication). Returns the process exit code.
int RunConsoleUpdater(int argc, char** argv, const ConsoleOptions& options);

}  // namespace velmar

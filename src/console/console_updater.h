#pragma once
// The terminal front end of the updater: the update worker and the view's timer
// handler on a console, with status texts as lines and a text progress bar.
namespace velmar {

// Runs the console updater with the program's command line ("--console" is
// accepted and ignored, so a main that chose the console can pass argv on).
// Returns the process exit code.
int RunConsoleUpdater(int argc, char** argv);

}  // namespace velmar

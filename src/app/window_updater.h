#pragma once
// The window front end of the updater, as a function the program's main calls.
namespace velmar {

// Runs the updater in its window with the program's command line; returns the
// process exit code.
int RunWindowUpdater(int argc, char** argv);

// True when the command line asks for the terminal front end ("--console").
bool WantsConsole(int argc, char** argv);

}  // namespace velmar

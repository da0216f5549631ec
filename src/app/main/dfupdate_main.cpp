// DFUpdate_corvane: the updater in its window, or on the terminal with --console.
#include "app/window_activation.h"
#include "app/window_updater.h"
#include "console/console_command_line.h"

int main(int argc, char** argv) {
    return velmar::RunUpdaterProgram(argc, argv, velmar::RunWindowUpdater,
                                     velmar::ReachRunningWindow);
}

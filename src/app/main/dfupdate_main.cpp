// DFUpdate_corvane: the updater in its window, or on the terminal with --console.
#include "app/window_updater.h"
#include "console/console_updater.h"

int main(int argc, char** argv) {
    if (velmar::WantsConsole(argc, argv))
        return velmar::RunConsoleUpdater(argc, argv);
    return velmar::RunWindowUpdater(argc, argv);
}

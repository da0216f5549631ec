// DFUpdate_corvane: the updater in its window, or on the terminal with --console.
#include "app/window_updater.h"
#include "console/console_updater.h"
#include "platform/instance_lock.h"

int main(int argc, char** argv) {
    // One updater at a time, window or console.
    const velmar::InstanceLock lock;
    if (!lock.Held())
        return velmar::RefuseToStart(lock);
    if (velmar::WantsConsole(argc, argv))
        return velmar::RunConsoleUpdater(argc, argv);
    return velmar::RunWindowUpdater(argc, argv);
}

/*
 * Holds the instance lock, a local of main, until the updater has returned.
 */
#include "console/console_updater.h"
#include "platform/instance_lock.h"

int main(int argc, char** argv) {
    const velmar::InstanceLock lock;
    if (!lock.Held())
        return velmar::RefuseToStart(lock);
    return velmar::RunConsoleUpdater(argc, argv);
}

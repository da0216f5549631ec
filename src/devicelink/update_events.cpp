/*
 * Holds the flags, events and mutex an update shares; RequestStop closes the events, which
 * StopRequested then reports, and NoteMemoryChange only raises flags, never lowers them.
 */
#include "devicelink/update_events.h"

#include "platform/dfu/dfu_types.h"

std::atomic<std::uint32_t> g_showProgress{0};
velmar::AutoResetEvent g_stepEvent;
velmar::AutoResetEvent g_identityEvent;
std::atomic<std::uint32_t> g_operationFailed{0};
std::mutex g_operationMutex;
std::atomic<std::uint32_t> g_deviceIncomplete{0};
std::atomic<std::uint32_t> g_upgradeWritten{0};

void RequestStop() {
    // Both events close under one lock, so a holder of the mutex never finds just one closed by
    // this call.
    std::lock_guard lock(g_operationMutex);
    g_stepEvent.Close();
    g_identityEvent.Close();
}

bool StopRequested() {
    return g_stepEvent.IsClosed();
}

void NoteMemoryChange(const DfuOperationContext& context) {
    if (context.memoryChanged)
        g_deviceIncomplete.store(1);
    if (context.operation == OPERATION_UPGRADE && context.allWritten)
        g_upgradeWritten.store(1);
}

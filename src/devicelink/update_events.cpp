#include "devicelink/update_events.h"

std::atomic<std::uint32_t> g_showProgress{0};
velmar::AutoResetEvent g_stepEvent;
velmar::AutoResetEvent g_identityEvent;
std::atomic<std::uint32_t> g_operationFailed{0};
std::mutex g_operationMutex;
std::atomic<std::uint32_t> g_deviceIncomplete{0};

void RequestStop() {
    std::lock_guard lock(g_operationMutex);
    g_stepEvent.Close();
    g_identityEvent.Close();
}

bool StopRequested() {
    return g_stepEvent.IsClosed();
}

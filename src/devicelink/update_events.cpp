#include "devicelink/update_events.h"

std::atomic<std::uint32_t> g_showProgress{0};
velmar::AutoResetEvent g_stepEvent;
velmar::AutoResetEvent g_identityEvent;
std::atomic<std::uint32_t> g_operationFailed{0};
std::mutex g_operationMutex;

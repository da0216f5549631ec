/*
 * Counts working operations in an atomic and tells one replaceable listener when an operation
 * ends.
 */
#include "platform/dfu/dfu_activity.h"

#include <atomic>
#include <mutex>

namespace velmar {

namespace {

std::atomic<std::size_t> g_working{0};
std::mutex g_listenerMutex;
std::function<void()> g_listener;

}  // namespace

std::size_t WorkingDfuOperations() {
    return g_working.load(std::memory_order_acquire);
}

void SetDfuActivityListener(std::function<void()> listener) {
    std::lock_guard lock(g_listenerMutex);
    g_listener = std::move(listener);
}

void BeginDfuWork() {
    g_working.fetch_add(1, std::memory_order_acq_rel);
}

void EndDfuWork() {
    // Lowered before the listener runs, so that the listener sees a count without this operation.
    g_working.fetch_sub(1, std::memory_order_acq_rel);
    NotifyDfuActivityListener();
}

void NotifyDfuActivityListener() {
    // Held during the call, so the listener must not replace itself or notify again: the mutex is
    // not recursive.
    std::lock_guard lock(g_listenerMutex);
    if (g_listener)
        g_listener();
}

}  // namespace velmar

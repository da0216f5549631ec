#pragma once
// An auto-reset event: Set() releases exactly one waiting thread, or, when none
// waits, stays signalled until the next Wait() consumes it.
//
// Close() releases every waiter at once and makes later waits return at once,
// so that a closing program can end a worker that waits without a time limit.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace velmar {

class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    // Clears a pending signal; threads already waiting keep waiting.
    void Reset();
    // Blocks until the event is signalled (consuming the signal): true; or until
    // it is closed: false.
    bool Wait();
    // Consumes a pending signal without blocking; false when there was none.
    bool TryWait();

    void Close();
    // Undoes Close() and clears any pending signal.
    void Open();
    bool IsClosed() const;

    // Threads blocked in Wait() that no Set() has released yet. A loop on virtual
    // time reads it to know that the worker has nothing left to do but wait.
    std::size_t BlockedWaiters() const { return blocked_.load(std::memory_order_acquire); }
    // Called on the waiting thread each time it blocks, with the event's lock
    // held: the listener must not call back into this event.
    void SetBlockListener(std::function<void()> listener);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    bool closed_ = false;
    std::size_t releases_ = 0;  // waiters released by Set() that have not woken yet
    unsigned closings_ = 0;     // counts Close() calls, so a waiter sees one it slept through
    std::atomic<std::size_t> blocked_{0};
    std::function<void()> listener_;
};

}  // namespace velmar

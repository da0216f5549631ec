/*
 * Keeps the event's state under one mutex, with a condition variable for the sleepers. Set either
 * turns one blocked waiter into a release or leaves a signal pending, and Wait consumes whichever
 * it finds. Close wipes both and wakes everybody, and Open makes the event usable again.
 */
#include "platform/auto_reset_event.h"

namespace velmar {

void AutoResetEvent::Set() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    // With two waiters blocked, two calls leave blocked_ at 0 and releases_ at 2; a third finds
    // nobody and sets signalled_.
    if (blocked_.load(std::memory_order_relaxed) > 0) {
        // Hand the signal to one blocked waiter directly, so that the waiter
        // counts as released from this moment on.
        blocked_.fetch_sub(1, std::memory_order_release);
        ++releases_;
        cv_.notify_one();
    } else {
        signalled_ = true;
    }
}

void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait() {
    std::unique_lock lock(mutex_);
    if (closed_)
        return false;
    if (signalled_) {
        signalled_ = false;
        return true;
    }
    // Remembering the count, not testing closed_, lets a waiter notice a Close() that Open() undid
    // before it woke.
    const unsigned closings = closings_;
    blocked_.fetch_add(1, std::memory_order_release);
    if (listener_)
        listener_();
    cv_.wait(lock, [&] { return releases_ > 0 || closings_ != closings; });
    if (releases_ > 0) {
        --releases_;
        return true;
    }
    return false;  // closed; Close() has already cleared the blocked count
}

bool AutoResetEvent::TryWait() {
    std::lock_guard lock(mutex_);
    if (closed_ || !signalled_)
        return false;
    signalled_ = false;
    return true;
}

void AutoResetEvent::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++closings_;
    signalled_ = false;
    releases_ = 0;
    blocked_.store(0, std::memory_order_release);
    cv_.notify_all();
}

void AutoResetEvent::Open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    signalled_ = false;
}

bool AutoResetEvent::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void AutoResetEvent::SetBlockListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace velmar

#include "platform/usb/libusb_use_gate.h"

namespace velmar {
namespace {
// How many uses the calling thread holds (of any gate: there is one per backend).
thread_local std::size_t t_uses = 0;
}  // namespace

LibusbUseGate::Use::Use(LibusbUseGate& gate) : gate_(gate) {
    std::unique_lock lock(gate_.mutex_);
    // A thread already inside goes on: a close it waited for would wait for it.
    if (t_uses == 0)
        gate_.changed_.wait(lock, [&] { return !gate_.closing_; });
    ++gate_.users_;
    ++t_uses;
}

LibusbUseGate::Use::~Use() {
    {
        std::lock_guard lock(gate_.mutex_);
        --gate_.users_;
        --t_uses;
    }
    gate_.changed_.notify_all();
}

LibusbUseGate::LibusbUseGate(std::function<void()> interrupt) : interrupt_(std::move(interrupt)) {}

void LibusbUseGate::Exclusive(const std::function<void()>& close) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !closing_; });
    closing_ = true;
    const std::size_t own = t_uses;
    while (users_ > own) {
        lock.unlock();
        if (interrupt_)
            interrupt_();  // a user waiting for events returns now
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return users_ <= own; });
    }
    close();
    closing_ = false;
    lock.unlock();
    changed_.notify_all();
}

}  // namespace velmar

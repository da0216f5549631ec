#include "workflow/timer_loop.h"

#include <algorithm>

#include "devicelink/update_events.h"
#include "platform/dfu/dfu_activity.h"
#include "platform/usb/device_watch.h"
#include "workflow/timer_handler.h"
#include "workflow/update_state.h"

namespace velmar {

namespace {
// How often a loop on virtual time looks whether every thread of the update
// waits, besides when it is told.
constexpr std::chrono::milliseconds kRecheck{5};
}  // namespace

TimerLoop::TimerLoop(Time time) : time_(time) {
    if (time_ == Time::Virtual) {
        auto listener = [this] {
            {
                std::lock_guard lock(mutex_);
                ++changes_;
            }
            cv_.notify_all();
        };
        g_stepEvent.SetBlockListener(listener);
        g_identityEvent.SetBlockListener(listener);
        SetDfuActivityListener(listener);
    } else {
        // The poll finds the operation at its end now, not up to 100 ms later.
        SetDfuActivityListener([this] { TickSoon(kPollTimer); });
    }
    // A device that discovery has just found, or found gone, is seen by the
    // next tick of the timer waiting for it, not up to a period later.
    SetDiscoveryListener([this] {
        TickSoon(kDeviceTimer);
        TickSoon(kRemovalTimer);
        Wake();
    });
}

TimerLoop::~TimerLoop() {
    if (time_ == Time::Virtual) {
        g_stepEvent.SetBlockListener(nullptr);
        g_identityEvent.SetBlockListener(nullptr);
    }
    SetDfuActivityListener(nullptr);
    SetDiscoveryListener(nullptr);
}

TimerLoop::Milliseconds TimerLoop::RealNow() const {
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start_);
}

TimerLoop::Milliseconds TimerLoop::Now() const {
    if (time_ == Time::Real)
        return RealNow();
    std::lock_guard lock(mutex_);
    return virtualNow_;
}

void TimerLoop::SetTimer(int id, unsigned periodMs) {
    {
        std::lock_guard lock(mutex_);
        const Milliseconds now = time_ == Time::Real ? RealNow() : virtualNow_;
        timers_[id] = Timer{Milliseconds(periodMs), now + Milliseconds(periodMs)};
        ++changes_;
    }
    cv_.notify_all();
}

void TimerLoop::KillTimer(int id) {
    {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
        ++changes_;
    }
    cv_.notify_all();
}

void TimerLoop::Wake() {
    {
        std::lock_guard lock(mutex_);
        ++changes_;
    }
    cv_.notify_all();
}

void TimerLoop::TickSoon(int id) {
    {
        std::lock_guard lock(mutex_);
        const auto timer = timers_.find(id);
        if (timer == timers_.end())
            return;
        timer->second.due =
            std::min(timer->second.due, time_ == Time::Real ? RealNow() : virtualNow_);
        ++changes_;
    }
    cv_.notify_all();
}

bool TimerLoop::IsTimerRunning(int id) const {
    std::lock_guard lock(mutex_);
    return timers_.contains(id);
}

bool EveryUpdateThreadWaits() {
    return g_stepEvent.BlockedWaiters() + g_identityEvent.BlockedWaiters() > 0 &&
           WorkingDfuOperations() == 0 && DiscoveriesUnderWay() == 0;
}

void TimerLoop::OnTick(int id) {
    OnViewTimer(*this, id);
}

void TimerLoop::OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) {
    ShowMessageBox(text, caption, icon);
}

bool TimerLoop::RunUntil(const std::function<bool()>& done, Milliseconds limit,
                         Milliseconds stuckAfter) {
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        if (done())
            return true;
        lock.lock();

        // The earliest tick; ties go to the lower timer number.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (next == timers_.end() || it->second.due < next->second.due)
                next = it;

        if (time_ == Time::Real) {
            if (RealNow() > limit)
                return false;
            const std::uint64_t seen = changes_;
            if (next == timers_.end()) {
                cv_.wait(lock, [&] { return changes_ != seen; });
                continue;
            }
            const auto due = start_ + next->second.due;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due, [&] { return changes_ != seen; });
                continue;
            }
            next->second.due = RealNow() + next->second.period;
        } else {
            // Ticks may only come while the worker waits for one and no DFU
            // operation is still working.
            if (!EveryUpdateThreadWaits()) {
                const std::uint64_t seen = changes_;
                const auto since = std::chrono::steady_clock::now();
                // The end of a discovery enumeration wakes nobody, so the wait
                // looks again now and then.
                while (!cv_.wait_for(lock, kRecheck,
                                     [&] { return changes_ != seen || EveryUpdateThreadWaits(); }))
                    if (std::chrono::steady_clock::now() - since >= stuckAfter)
                        return false;
                continue;
            }
            if (next == timers_.end())
                return false;  // the worker waits, and nothing will ever release it
            if (next->second.due > limit)
                return false;
            virtualNow_ = next->second.due;
            next->second.due += next->second.period;
        }
        const int id = next->first;
        lock.unlock();
        OnTick(id);
        lock.lock();
    }
}

}  // namespace velmar

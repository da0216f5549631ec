#pragma once
// A Window for front ends without a window system (the console, tests and
// benchmarks): its timers tick on the thread that runs the loop, which calls the
// view's timer handler for each tick, on the real clock or on virtual time.
//
// On virtual time the loop moves the clock on only while every thread of the
// update waits: the worker on g_stepEvent or g_identityEvent, and no DFU
// operation or discovery enumeration still working. Then it goes straight to
// the next tick: a whole update takes no longer than its real work, ticks never
// overtake the worker, and however slowly the machine runs a thread, virtual
// time stands still for it.
//
// A DFU operation that ends is polled at once on the real clock: timer 0 ticks
// early rather than up to a period later, as nothing is left for it to wait for.
// Likewise on either clock the timers waiting for a device to come or go tick
// as soon as a discovery enumeration has finished.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/window.h"

namespace velmar {

// True when the worker waits for a tick and no DFU operation or discovery
// enumeration works: the only moments at which time on a test's clock may pass.
bool EveryUpdateThreadWaits();

class TimerLoop : public Window {
public:
    enum class Time { Real, Virtual };
    using Milliseconds = std::chrono::milliseconds;

    explicit TimerLoop(Time time);
    ~TimerLoop() override;
    TimerLoop(const TimerLoop&) = delete;
    TimerLoop& operator=(const TimerLoop&) = delete;

    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    void Invalidate() override { OnInvalidate(); }
    void MessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override {
        OnMessageBox(text, caption, icon);
    }

    // Runs ticks until done() answers true (asked before every tick and whenever
    // the loop wakes). False when the loop's clock passes `limit` first, or, on
    // virtual time, when the worker neither waits nor changes anything for
    // `stuckAfter` of real time (a hang that a test should report, not suffer).
    bool RunUntil(const std::function<bool()>& done, Milliseconds limit = Milliseconds::max(),
                  Milliseconds stuckAfter = std::chrono::seconds(60));
    // Makes a running loop ask done() again; any thread.
    void Wake();
    // Makes timer `id`, if it runs, tick now; its next tick is a period later.
    // Any thread.
    void TickSoon(int id);

    // Time since the loop was made, on its own clock.
    Milliseconds Now() const;
    bool IsTimerRunning(int id) const;

protected:
    // Called for every tick, on the loop's thread. The default calls the view's
    // timer handler.
    virtual void OnTick(int id);
    virtual void OnInvalidate() {}
    // The default prints the box through the message-box port.
    virtual void OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon);

private:
    struct Timer {
        Milliseconds period{};
        Milliseconds due{};
    };
    Milliseconds RealNow() const;

    const Time time_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, Timer> timers_;
    Milliseconds virtualNow_{0};
    std::uint64_t changes_ = 0;  // timer changes, wake-ups and worker waits seen
};

}  // namespace velmar

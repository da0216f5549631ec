/*
 * Waits and tells the time for device polling through replaceable functions, with a real sleep and
 * the steady clock when none is installed. One mutex guards both functions, and callers copy a
 * function out before running it, so a long wait does not hold the lock.
 */
#include "platform/dfu/dfu_poll_wait.h"

#include <condition_variable>
#include <mutex>

namespace velmar {
namespace {

bool RealSleep(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up does not shorten the wait; only the
    // timeout or a stop ends it.
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

std::mutex g_sleeperMutex;
DfuPollSleeper g_sleeper;
DfuPollClock g_clock;

}  // namespace

void SetDfuPollSleeper(DfuPollSleeper sleeper) {
    std::lock_guard lock(g_sleeperMutex);
    g_sleeper = std::move(sleeper);
}

bool DfuPollWait(std::chrono::milliseconds duration, std::stop_token stop) {
    // Checked before the duration, so a stopped operation gets false even for a zero wait.
    if (stop.stop_requested())
        return false;
    if (duration.count() <= 0)
        return true;
    DfuPollSleeper sleeper;
    {
        std::lock_guard lock(g_sleeperMutex);
        sleeper = g_sleeper;
    }
    return sleeper ? sleeper(duration, stop) : RealSleep(duration, stop);
}

void SetDfuPollClock(DfuPollClock clock) {
    std::lock_guard lock(g_sleeperMutex);
    g_clock = std::move(clock);
}

std::chrono::milliseconds DfuPollNow() {
    DfuPollClock clock;
    {
        std::lock_guard lock(g_sleeperMutex);
        clock = g_clock;
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace velmar

#include "platform/dfu/dfu_poll_wait.h"

#include <condition_variable>
#include <mutex>

namespace velmar {
namespace {

bool RealSleep(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

std::mutex g_sleeperMutex;
DfuPollSleeper g_sleeper;

}  // namespace

void SetDfuPollSleeper(DfuPollSleeper sleeper) {
    std::lock_guard lock(g_sleeperMutex);
    g_sleeper = std::move(sleeper);
}

bool DfuPollWait(std::chrono::milliseconds duration, std::stop_token stop) {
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

}  // namespace velmar

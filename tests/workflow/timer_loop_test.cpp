// The loop on virtual time: its clock moves on only while every thread of the
// update waits, so however slowly the machine runs a DFU operation, no virtual
// time passes for it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelink/update_events.h"
#include "platform/dfu/dfu_activity.h"
#include "workflow/timer_loop.h"
#include "workflow/update_state.h"

namespace velmar {
namespace {

using std::chrono::milliseconds;

// Each tick notes how many operations were working and releases the worker.
class ReleasingLoop : public TimerLoop {
public:
    ReleasingLoop() : TimerLoop(Time::Virtual) {}
    std::atomic<int> ticks{0};
    std::atomic<std::size_t> workingAtTicks{0};

protected:
    void OnTick(int) override {
        workingAtTicks += WorkingDfuOperations();
        ++ticks;
        g_stepEvent.Set();
    }
};

TEST(TimerLoop, VirtualTimeStandsStillWhileADfuOperationWorks) {
    g_stepEvent.Open();
    ReleasingLoop loop;
    loop.SetTimer(0, 100);
    BeginDfuWork();  // an operation that the machine runs slowly
    std::thread worker([] { g_stepEvent.Wait(); });
    std::thread operation([&] {
        while (g_stepEvent.BlockedWaiters() == 0)
            std::this_thread::yield();
        // The worker waits; the loop is woken again and again while the
        // operation still works, and must not tick.
        for (int i = 0; i < 200; ++i) {
            loop.Wake();
            std::this_thread::yield();
        }
        EXPECT_EQ(loop.ticks.load(), 0);
        EXPECT_EQ(loop.Now(), milliseconds(0));
        EndDfuWork();
    });
    EXPECT_TRUE(loop.RunUntil([&] { return loop.ticks.load() > 0; }, std::chrono::minutes(1)));
    operation.join();
    worker.join();
    EXPECT_EQ(loop.workingAtTicks.load(), 0u);
    EXPECT_EQ(loop.Now(), milliseconds(100));
    EXPECT_EQ(WorkingDfuOperations(), 0u);
}

// Notes the timers in the order they ticked.
class RecordingLoop : public TimerLoop {
public:
    RecordingLoop() : TimerLoop(Time::Real) {}
    std::mutex mutex;
    std::vector<int> ticked;

protected:
    void OnTick(int id) override {
        std::lock_guard lock(mutex);
        ticked.push_back(id);
    }
};

// On the real clock the end of an operation makes the poll timer tick at once,
// long before its period; a poll timer that does not run is not started by it.
TEST(TimerLoop, RealClockPollsAnOperationAsSoonAsItEnds) {
    constexpr int kGiveUpTimer = 9;
    RecordingLoop loop;
    loop.SetTimer(kPollTimer, 60000);
    loop.SetTimer(kGiveUpTimer, 5000);  // only when the early tick never comes
    auto ticks = [&] {
        std::lock_guard lock(loop.mutex);
        return loop.ticked;
    };
    std::thread operation([] {
        BeginDfuWork();
        EndDfuWork();
    });
    EXPECT_TRUE(loop.RunUntil([&] { return !ticks().empty(); }));
    operation.join();
    EXPECT_EQ(ticks(), std::vector<int>{kPollTimer});
    EXPECT_LT(loop.Now(), milliseconds(5000));

    loop.KillTimer(kPollTimer);
    loop.TickSoon(kPollTimer);  // not running: it stays so
    EXPECT_FALSE(loop.IsTimerRunning(kPollTimer));
}

}  // namespace
}  // namespace velmar

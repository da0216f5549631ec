// The loop on virtual time: its clock moves on only while every thread of the
// update waits, so however slowly the machine runs a DFU operation, no virtual
// time passes for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devicelink/update_events.h"
#include "platform/dfu/dfu_activity.h"
#include "workflow/timer_loop.h"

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

}  // namespace
}  // namespace velmar

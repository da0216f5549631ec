// The loop on virtual time: its clock moves on only while every thread of the
// update waits, so however slowly the machine runs a DFU operation, no virtual
// time passes for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "devicelink/update_events.h"
#include "platform/dfu/dfu_activity.h"
#include "platform/usb/device_watch.h"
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

// A backend with one device, whose enumeration waits until the test lets it go.
class HeldBackend : public UsbBackend {
public:
    std::vector<DfuInterfaceInfo> Enumerate() override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        DfuInterfaceInfo device;
        device.path = "usb-1-1-if0";
        device.description = "Velmar210";
        return {device};
    }
    UsbError Open(std::string_view, std::unique_ptr<UsbDevice>*) override {
        return UsbError::NoDevice;
    }
    bool EnumerationWaitsOnDevices() const override { return true; }

    void Release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    void WaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = true;
    bool entered_ = false;
};

// The device timer's handler as far as discovery goes: at each tick it looks at
// what discovery found, and releases the worker once the device is there.
class DeviceWaitLoop : public TimerLoop {
public:
    explicit DeviceWaitLoop(DeviceWatch& watch) : TimerLoop(Time::Virtual), watch_(watch) {}
    std::atomic<int> ticks{0};
    std::optional<milliseconds> foundAt;  // read after RunUntil

protected:
    void OnTick(int id) override {
        ASSERT_EQ(id, kDeviceTimer);
        ++ticks;
        if (!watch_.Latest().empty()) {
            foundAt = Now();
            KillTimer(kDeviceTimer);
            g_stepEvent.Set();
        }
    }

private:
    DeviceWatch& watch_;
};

// The worker asks for the device before discovery's first enumeration has
// ended: it gets it as soon as that enumeration ends, not a period later, and
// while the enumeration works no time passes for the update.
TEST(TimerLoop, TheDeviceWaitEndsAsSoonAsDiscoveryHasEnumerated) {
    g_stepEvent.Open();
    HeldBackend backend;
    DeviceWatch watch(backend, std::chrono::hours(1));
    backend.WaitEntered();
    DeviceWaitLoop loop(watch);
    loop.SetTimer(kDeviceTimer, 500);
    std::thread worker([] { g_stepEvent.Wait(); });
    std::thread discovery([&] {
        while (g_stepEvent.BlockedWaiters() == 0)
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            loop.Wake();
            std::this_thread::yield();
        }
        EXPECT_EQ(loop.ticks.load(), 0);
        EXPECT_EQ(loop.Now(), milliseconds(0));
        backend.Release();
    });
    EXPECT_TRUE(loop.RunUntil([&] { return loop.foundAt.has_value(); }, std::chrono::minutes(1)));
    if (!loop.foundAt)
        g_stepEvent.Set();  // the worker still waits: the test fails, and ends
    discovery.join();
    worker.join();
    EXPECT_EQ(loop.foundAt, milliseconds(0));
    EXPECT_EQ(loop.ticks.load(), 1);
}

}  // namespace
}  // namespace velmar

// Discovery on a thread of its own: the caller never waits on a device, a
// device that comes or goes is seen at once where the backend reports it, and
// backends that never wait are asked directly.
#include "platform/usb/device_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/scoped_port.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;

DfuInterfaceInfo Present(const char* path) {
    DfuInterfaceInfo info;
    info.path = path;
    info.description = "Velmar210";
    return info;
}

// A backend whose enumeration waits until the test lets it go, and whose
// hotplug events the test sends.
class ScriptedBackend : public UsbBackend {
public:
    explicit ScriptedBackend(bool hotplug) : hotplug_(hotplug) {}

    std::vector<DfuInterfaceInfo> Enumerate() override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        ++enumerations_;
        return present_;
    }
    UsbError Open(std::string_view, std::unique_ptr<UsbDevice>*) override {
        return UsbError::NoDevice;
    }
    bool EnumerationWaitsOnDevices() const override { return true; }
    bool HasHotplug() override { return hotplug_; }
    bool WaitForHotplug(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        bool event = false;
        changed_.wait_for(lock, timeout, [&] {
            event = std::exchange(event_, false);
            return event || std::exchange(interrupt_, false);
        });
        return event;
    }
    // Kept until a wait takes it, as libusb does.
    void InterruptHotplugWait() override {
        std::lock_guard lock(mutex_);
        interrupt_ = true;
        changed_.notify_all();
    }

    void Hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }
    void Plug(bool present) {
        std::lock_guard lock(mutex_);
        present_.clear();
        if (present)
            present_.push_back(Present("usb-1-1-if0"));
        event_ = true;
        changed_.notify_all();
    }
    // Waits until `count` enumerations have begun.
    void WaitEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    int Enumerations() {
        std::lock_guard lock(mutex_);
        return enumerations_;
    }

private:
    const bool hotplug_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool event_ = false;
    bool interrupt_ = false;
    int entered_ = 0;
    int enumerations_ = 0;
    std::vector<DfuInterfaceInfo> present_;
};

TEST(DeviceWatchTest, AnswersAtOnceWhileAnEnumerationHangs) {
    ScriptedBackend backend(false);
    backend.Plug(true);
    backend.Hold(true);
    DeviceWatch watch(backend, 1h);
    backend.WaitEntered(1);
    // The device does not answer: the caller still gets an answer, the empty
    // list of before the first enumeration.
    EXPECT_TRUE(watch.Latest().empty());
    EXPECT_TRUE(watch.Latest().empty());
    EXPECT_EQ(watch.Generation(), 0u);

    backend.Hold(false);
    ASSERT_TRUE(watch.WaitForFresh(10s));
    const auto present = watch.Latest();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].path, "usb-1-1-if0");
}

TEST(DeviceWatchTest, AnArrivalOrRemovalIsSeenBeforeThePeriodEnds) {
    ScriptedBackend backend(true);
    DeviceWatch watch(backend, 1h);  // without hotplug nothing would be seen again
    ASSERT_TRUE(watch.WaitForFresh(10s));
    EXPECT_TRUE(watch.Latest().empty());

    const std::uint64_t before = watch.Generation();
    backend.Plug(true);
    ASSERT_TRUE(watch.WaitForFresh(10s));
    EXPECT_GT(watch.Generation(), before);
    EXPECT_EQ(watch.Latest().size(), 1u);

    backend.Plug(false);
    ASSERT_TRUE(watch.WaitForFresh(10s));
    EXPECT_TRUE(watch.Latest().empty());
}

TEST(DeviceWatchTest, StopsWhileResting) {
    ScriptedBackend withoutHotplug(false);
    ScriptedBackend withHotplug(true);
    {
        DeviceWatch a(withoutHotplug, 1h);
        DeviceWatch b(withHotplug, 1h);
        ASSERT_TRUE(a.WaitForFresh(10s));
        ASSERT_TRUE(b.WaitForFresh(10s));
    }  // both destructors return at once although their periods have not ended
    EXPECT_GE(withoutHotplug.Enumerations(), 1);
    EXPECT_GE(withHotplug.Enumerations(), 1);
}

// At the program's end the watch starts no enumeration any more, and says
// whether one is still under way (a device that does not answer), so that the
// program need not wait for it.
TEST(DeviceWatchTest, StoppingSaysWhetherAnEnumerationIsUnderWay) {
    ScriptedBackend backend(true);
    {
        DeviceWatch idle(backend, 1h);
        ASSERT_TRUE(idle.WaitForFresh(10s));
        EXPECT_FALSE(idle.StopLooking());
        // Asked again after the stop, it looks no more.
        const int enumerations = backend.Enumerations();
        idle.Latest();
        backend.Plug(true);
        EXPECT_FALSE(idle.WaitForFresh(200ms));
        EXPECT_EQ(backend.Enumerations(), enumerations);
    }
    ScriptedBackend silent(true);
    silent.Hold(true);
    DeviceWatch busy(silent, 1h);
    silent.WaitEntered(1);
    EXPECT_TRUE(busy.StopLooking());
    silent.Hold(false);  // the destructor waits for the enumeration's end
}

// A backend that never waits (the emulated device) is asked directly, so that
// what it shows is seen in the same call.
class ImmediateBackend : public UsbBackend {
public:
    std::vector<DfuInterfaceInfo> Enumerate() override {
        ++calls;
        return {Present("emulated")};
    }
    UsbError Open(std::string_view, std::unique_ptr<UsbDevice>*) override {
        return UsbError::NoDevice;
    }
    std::atomic<int> calls = 0;
};

TEST(DeviceWatchTest, BackendsThatNeverWaitAreAskedDirectly) {
    ImmediateBackend backend;
    const test::ScopedPort<SetUsbBackend> installed(&backend);
    const auto present = PresentDfuInterfaces();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].path, "emulated");
    EXPECT_EQ(backend.calls.load(), 1);
}

}  // namespace
}  // namespace velmar

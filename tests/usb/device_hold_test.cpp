// A hold belongs to one arrival of the device: once the device has left,
// nothing reaches it through the hold, also when it is plugged in again, until
// a new hold is taken on the new arrival.
#include <gtest/gtest.h>

#include "platform/usb/device_hold.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "support/scoped_port.h"

namespace velmar {
namespace {

// GETSTATE through an opened interface.
UsbError AskState(UsbDevice& device) {
    std::uint8_t state = 0;
    std::size_t received = 0;
    const UsbSetup setup{0xA1, 5, 0, 0};
    return device.ControlIn(setup, {&state, 1}, &received);
}

TEST(DeviceHold, EndsWithItsArrivalAndReachesOnlyTheArrivalItHolds) {
    EmulatedUsbBackend backend;
    const test::ScopedPort<SetUsbBackend> installed(&backend);
    auto device = std::make_shared<Velmar210Device>();
    const std::string path = backend.Add(device);

    DeviceHold hold(path);
    ASSERT_TRUE(hold.Held());
    const std::uint64_t first = hold.Arrival();
    EXPECT_NE(first, 0u);
    std::unique_ptr<UsbDevice> opened;
    ASSERT_EQ(OpenDfuDevice(path, &opened), UsbError::None);
    EXPECT_EQ(AskState(*opened), UsbError::None);
    EXPECT_FALSE(hold.Departed());

    device->Unplug();
    device->Plug();
    // The old arrival has ended: an operation under way and every later one
    // answer Gone, although a device is present at the path again.
    EXPECT_TRUE(hold.Departed());
    EXPECT_TRUE(HeldDeviceDeparted(path));
    EXPECT_EQ(AskState(*opened), UsbError::Gone);
    std::unique_ptr<UsbDevice> later;
    EXPECT_EQ(OpenDfuDevice(path, &later), UsbError::Gone);
    const std::uint64_t controlsBefore = device->Stats().controlTransfers;
    EXPECT_EQ(AskState(*opened), UsbError::Gone);
    EXPECT_EQ(device->Stats().controlTransfers, controlsBefore) << "a request reached the device";

    // A new hold takes the new arrival.
    hold = {};
    EXPECT_FALSE(HeldDeviceDeparted(path));
    DeviceHold again(path);
    ASSERT_TRUE(again.Held());
    EXPECT_NE(again.Arrival(), first);
    ASSERT_EQ(OpenDfuDevice(path, &later), UsbError::None);
    EXPECT_EQ(AskState(*later), UsbError::None);
}

}  // namespace
}  // namespace velmar

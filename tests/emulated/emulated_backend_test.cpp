/*
 * Exercises the emulated USB backend from the host's side: devices are added, listed through their
 * descriptors, opened by path and sent control requests. The tests keep their own shared pointer
 * to a device they added, so they can unplug and replug it while a handle is open. The last test
 * checks that a session replaces the process-wide current backend for its own lifetime.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/emulated/emulation.h"
#include "platform/usb/libusb_backend.h"

namespace velmar {
namespace {

TEST(EmulatedUsbBackend, EnumeratesPluggedDevicesThroughTheirDescriptors) {
    EmulatedUsbBackend backend;
    auto first = std::make_shared<Velmar210Device>();
    Velmar210Config quiet;
    quiet.product.reset();
    auto second = std::make_shared<Velmar210Device>(quiet);
    EXPECT_EQ(backend.Add(first), "emu:velmar210:1");
    EXPECT_EQ(backend.Add(second), "emu:velmar210:2");

    auto list = backend.Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].description, "Velmar210 DFU");
    EXPECT_EQ(list[1].description, std::nullopt);  // no product string
    EXPECT_EQ(list[0].vendorId, 0x1209);
    ASSERT_EQ(list[0].alternates.size(), 2u);
    EXPECT_EQ(list[0].alternates[1].name, "@Velmar210 Data /0x00000000/1024*004Kg");
    EXPECT_EQ(list[0].functional.wTransferSize, 2048);

    // The number in a path is given by Add and is not a position in the list, so the second device
    // stays number 2 when it is the one left.
    first->Unplug();
    list = backend.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "emu:velmar210:2");
}

TEST(EmulatedUsbBackend, OpensByPathIgnoringCaseAndReportsAnUnpluggedDeviceAsGone) {
    EmulatedUsbBackend backend;
    auto device = std::make_shared<Velmar210Device>();
    backend.Add(device);
    std::unique_ptr<UsbDevice> opened;
    EXPECT_EQ(backend.Open("EMU:VELMAR210:2", &opened), UsbError::NoDevice);
    ASSERT_EQ(backend.Open("EMU:VELMAR210:1", &opened), UsbError::None);
    EXPECT_EQ(opened->SetAltSetting(1), UsbError::None);
    EXPECT_EQ(opened->SetAltSetting(2), UsbError::Stall);

    std::vector<std::uint8_t> status(6);
    std::size_t received = 0;
    const UsbSetup getStatus{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0, 0};
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::None);
    EXPECT_EQ(received, 6u);
    // A request whose direction disagrees with the call is refused by the host side.
    EXPECT_EQ(opened->ControlOut(getStatus, status), UsbError::InvalidParam);
    device->Unplug();
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::Gone);
    // Plugging in again starts a new connection. The handle opened before stays bound to the old
    // one, so the device must be opened again to be reached.
    device->Plug();
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::Gone);
    EXPECT_EQ(backend.Open("emu:velmar210:1", &opened), UsbError::None);
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::None);
}

TEST(EmulationSession, InstallsTheEmulatedDeviceAsTheCurrentBackend) {
    {
        EmulationSession session;
        auto list = CurrentUsbBackend().Enumerate();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, session.Path());
    }
    // The session's destructor has run here and must have put the libusb backend back.
    EXPECT_NE(dynamic_cast<LibusbBackend*>(&CurrentUsbBackend()), nullptr);
}

}  // namespace
}  // namespace velmar

/*
 * Checks the emulated USB backend from adding a device to using an opened handle, and beside it
 * the descriptor parser, the removal of the emulation option from the arguments and the libusb
 * backend on whatever machine runs the tests. Most tests build a backend or byte vector of their
 * own and share nothing. The session test is the exception: it changes the backend that
 * CurrentUsbBackend() returns for the program, and relies on the session's end to put the libusb
 * one back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/usb/emulated_backend.h"
#include "platform/usb/emulation.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

// The number at the end of a path follows the order of Add, starting at 1, and stays with its
// device. After the first one is unplugged, the only entry left is still number 2.
TEST(EmulatedUsbBackend, EnumeratesPluggedDevicesThroughTheirDescriptors) {
    EmulatedUsbBackend backend;
    auto first = std::make_shared<Velmar210Device>();
    Velmar210Config quiet;
    // Without a product string the description must be absent, not an empty text.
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
    // A DfuSe memory layout in the alternate setting's name: 1024 sectors of 4 KB from address 0,
    // so 4 MB.
    EXPECT_EQ(list[0].alternates[1].name, "@Velmar210 Data /0x00000000/1024*004Kg");
    EXPECT_EQ(list[0].functional.wTransferSize, 2048);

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
    // Only one device was added, so number 2 does not exist. The upper case in both calls shows
    // that only the number decides here.
    EXPECT_EQ(backend.Open("EMU:VELMAR210:2", &opened), UsbError::NoDevice);
    ASSERT_EQ(backend.Open("EMU:VELMAR210:1", &opened), UsbError::None);
    EXPECT_EQ(opened->SetAltSetting(1), UsbError::None);
    // The device has alternate settings 0 and 1. Choosing one past them is answered with a stall.
    EXPECT_EQ(opened->SetAltSetting(2), UsbError::Stall);

    // A GETSTATUS reply is six bytes: status, three bytes of poll timeout, state and string index.
    std::vector<std::uint8_t> status(6);
    std::size_t received = 0;
    const UsbSetup getStatus{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0, 0};
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::None);
    EXPECT_EQ(received, 6u);
    // A request whose direction disagrees with the call is refused by the host side.
    EXPECT_EQ(opened->ControlOut(getStatus, status), UsbError::InvalidParam);
    device->Unplug();
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::Gone);
    // A handle ends with the arrival it was opened on. Plugging the device in again does not
    // revive it; only a new Open on the same path gives a handle that works.
    device->Plug();
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::Gone);
    EXPECT_EQ(backend.Open("emu:velmar210:1", &opened), UsbError::None);
    EXPECT_EQ(opened->ControlIn(getStatus, status, &received), UsbError::None);
}

TEST(UsbDescriptors, ParserKeepsWhatPrecedesABrokenDescriptor) {
    // An interface descriptor: length 9, type 4, interface 0, alternate 0, no endpoints, then
    // class 0xFE, subclass 1 and protocol 2, which is DFU mode. The last byte is the index of the
    // name string.
    const std::vector<std::uint8_t> dfuAlt0 = {9, 4, 0, 0, 0, 0xFE, 1, 2, 4};
    const std::vector<std::uint8_t> dfuAlt1 = {9, 4, 0, 1, 0, 0xFE, 1, 2, 5};
    const std::vector<std::uint8_t> runtime = {9,    4, 1, 0, 0,
                                               0xFE, 1, 1, 0};  // DFU runtime, not DFU mode
    // The transfer size is the byte pair 0, 8 with the low byte first: 0x0800, or 2048.
    const std::vector<std::uint8_t> functional = {9, 0x21, 0x0B, 0xFF, 0, 0, 8, 0x1A, 0x01};
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> parts;
        std::size_t alternates;
        bool functional;
    };
    // The functional descriptor behind the runtime interface belongs to that interface, so the DFU
    // interface after it must not take it over. A length of zero would keep the walk on the same
    // spot for good, so it ends there and the second alternate is not seen. A length of 40 with
    // three bytes left ends it too.
    const std::vector<Case> cases = {
        {"two alternates", {dfuAlt0, dfuAlt1, functional}, 2, true},
        {"runtime interface ignored", {runtime, functional, dfuAlt0}, 1, false},
        {"zero length ends the walk", {dfuAlt0, {0, 4}, dfuAlt1}, 1, false},
        {"length past the end", {dfuAlt0, {40, 4, 0}}, 1, false},
        {"short functional descriptor", {dfuAlt0, {7, 0x21, 0x0B, 0xFF, 0, 0, 8}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The total length in this header stays 0 although parts follow, so the parser has to go
        // by the bytes it is given.
        std::vector<std::uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
        for (const auto& p : c.parts)
            config.insert(config.end(), p.begin(), p.end());
        auto parsed = ParseDfuInterfaces(config);
        // Alternates of one interface are gathered in one entry. The lines below index that entry,
        // so the case stops here if it is missing.
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0].alternates.size(), c.alternates);
        EXPECT_EQ(parsed[0].functional.has_value(), c.functional);
        if (c.functional) {
            EXPECT_EQ(parsed[0].functional->wTransferSize, 2048);
        }
    }
}

// The result tells three cases apart: no value when the option is absent, an empty string when it
// stands alone, and the text after the equals sign. Whatever follows "--" is left in place.
TEST(EmulationOption, TakesTheOptionOutOfTheArguments) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> expected;
        std::vector<std::string> rest;
    };
    const std::vector<Case> cases = {
        {{"tool", "list"}, std::nullopt, {"tool", "list"}},
        {{"tool", "--emulate", "list"}, "", {"tool", "list"}},
        {{"tool", "identity", "--emulate=/tmp/m.bin"}, "/tmp/m.bin", {"tool", "identity"}},
        {{"tool", "--", "--emulate"}, std::nullopt, {"tool", "--", "--emulate"}},
    };
    for (const Case& c : cases) {
        // The pointers in argv refer to these strings, so the copy must outlive the call and must
        // not change size after argv is filled.
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        // main's argv ends with a null pointer, and the function must keep it so. For "tool
        // --emulate list" argc falls from 3 to 2, and the null has to move down to argv[2].
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        EXPECT_EQ(TakeEmulateOption(argc, argv.data()), c.expected);
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), c.rest);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

TEST(EmulationSession, InstallsTheEmulatedDeviceAsTheCurrentBackend) {
    {
        EmulationSession session;
        auto list = CurrentUsbBackend().Enumerate();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, session.Path());
    }
    // The session's scope has closed, so the current backend must be the libusb one again; the
    // cast gives null for another type.
    EXPECT_NE(dynamic_cast<LibusbBackend*>(&CurrentUsbBackend()), nullptr);
}

// This machine may have no USB at all: libusb must then simply find nothing.
TEST(LibusbBackend, EnumeratesWithoutCrashingAndOpensNothingUnknown) {
    LibusbBackend backend;
    for (const DfuInterfaceInfo& info : backend.Enumerate())
        EXPECT_FALSE(info.path.empty());
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(backend.Open("usb-99-9.9-if0", &device), UsbError::NoDevice);
    EXPECT_EQ(device, nullptr);
    // MapError takes libusb's own numeric codes.
    EXPECT_EQ(LibusbBackend::MapError(-4), UsbError::Gone);    // LIBUSB_ERROR_NO_DEVICE
    EXPECT_EQ(LibusbBackend::MapError(-3), UsbError::Access);  // LIBUSB_ERROR_ACCESS
    EXPECT_NE(UsbErrorText(UsbError::Access).find("udev"), std::string_view::npos);
}

}  // namespace
}  // namespace velmar

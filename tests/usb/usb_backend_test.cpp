/*
 * Checks the parser that finds DFU interfaces in a configuration's bytes, and the libusb backend
 * without counting on a device being present. The parser cases are byte vectors built in the test.
 * The libusb test uses the machine's real bus, so it checks only what holds with no device at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

// Damage must cost only what comes after it: the alternate read before a broken descriptor is
// still returned.
TEST(UsbDescriptors, ParserKeepsWhatPrecedesABrokenDescriptor) {
    const std::vector<std::uint8_t> dfuAlt0 = {9, 4, 0, 0, 0, 0xFE, 1, 2, 4};
    const std::vector<std::uint8_t> dfuAlt1 = {9, 4, 0, 1, 0, 0xFE, 1, 2, 5};
    const std::vector<std::uint8_t> runtime = {9,    4, 1, 0, 0,
                                               0xFE, 1, 1, 0};  // DFU runtime, not DFU mode
    // Bytes 5 and 6 hold the transfer size, low byte first: 0, 8 is 2048.
    const std::vector<std::uint8_t> functional = {9, 0x21, 0x0B, 0xFF, 0, 0, 8, 0x1A, 0x01};
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> parts;
        std::size_t alternates;
        bool functional;
    };
    // Seven bytes reach just past the transfer size, which is all that DFU 1.0 defines, so that
    // descriptor counts and still gives 2048. With six bytes the size is cut in half and the
    // descriptor is dropped, while the alternate before it stays.
    const std::vector<Case> cases = {
        {"two alternates", {dfuAlt0, dfuAlt1, functional}, 2, true},
        {"runtime interface ignored", {runtime, functional, dfuAlt0}, 1, false},
        {"zero length ends the walk", {dfuAlt0, {0, 4}, dfuAlt1}, 1, false},
        {"length past the end", {dfuAlt0, {40, 4, 0}}, 1, false},
        {"DFU 1.0 functional descriptor", {dfuAlt0, {7, 0x21, 0x0B, 0xFF, 0, 0, 8}}, 1, true},
        {"short functional descriptor", {dfuAlt0, {6, 0x21, 0x0B, 0xFF, 0, 0}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A bare header whose total length is left at 0; the parser must go by the vector's size.
        std::vector<std::uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
        for (const auto& p : c.parts)
            config.insert(config.end(), p.begin(), p.end());
        auto parsed = ParseDfuInterfaces(config);
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0].alternates.size(), c.alternates);
        EXPECT_EQ(parsed[0].functional.has_value(), c.functional);
        if (c.functional) {
            EXPECT_EQ(parsed[0].functional->wTransferSize, 2048);
        }
    }
}

// This machine may have no USB at all: libusb must then simply find nothing.
TEST(LibusbBackend, EnumeratesWithoutCrashingAndOpensNothingUnknown) {
    LibusbBackend backend;
    // With no device the loop body does not run, and the test still passes.
    for (const DfuInterfaceInfo& info : backend.Enumerate())
        EXPECT_FALSE(info.path.empty());
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(backend.Open("usb-99-9.9-if0", &device), UsbError::NoDevice);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(LibusbBackend::MapError(-4), UsbError::Gone);    // LIBUSB_ERROR_NO_DEVICE
    EXPECT_EQ(LibusbBackend::MapError(-3), UsbError::Access);  // LIBUSB_ERROR_ACCESS
    EXPECT_NE(UsbErrorText(UsbError::Access).find("udev"), std::string_view::npos);
}

}  // namespace
}  // namespace velmar

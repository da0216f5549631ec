#pragma once
// The sysfs and udev record of a USB device in umockdev's text format: what
// libusb reads before it ever opens the device node (bus and device numbers,
// speed, active configuration and the binary "descriptors" attribute).
#include <cstdint>
#include <span>
#include <string>

namespace velmar::emurun {

struct UsbNodeAddress {
    std::uint8_t bus = 1;
    std::uint8_t device = 2;
    std::string sysPath;  // "/devices/usb1/1-1"
};

// The /dev node of a device: "/dev/bus/usb/BBB/DDD".
std::string UsbDevNode(const UsbNodeAddress& address);

// One device's record. `descriptors` is the device descriptor followed by the
// whole configuration descriptor, exactly as the device answers GET_DESCRIPTOR.
// It makes no /dev node: the bus makes the device's own node (a FIFO with its
// ioctl handler) before the record, whose addition clients may see at once.
std::string UsbDeviceRecord(const UsbNodeAddress& address,
                            std::span<const std::uint8_t> descriptors);

// The root hub of bus 1, which libusb expects as the parent of every device.
std::string RootHubRecord();

}  // namespace velmar::emurun

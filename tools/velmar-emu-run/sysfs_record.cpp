#include "sysfs_record.h"

#include <cstdio>
#include <vector>

namespace velmar::emurun {
namespace {

constexpr int kUsbMajor = 189;

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string Padded(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

// With `makeNode`, umockdev makes the /dev node too, as an empty file.
std::string Record(const UsbNodeAddress& a, std::span<const std::uint8_t> descriptors,
                   bool makeNode) {
    // Linux numbers usbfs minors per bus in blocks of 128.
    const unsigned minor = (a.bus - 1u) * 128u + (a.device - 1u);
    const std::string node = UsbDevNode(a);
    std::string r;
    r += "P: " + a.sysPath + "\n";
    if (makeNode)
        r += "N: " + node.substr(5) + "\n";  // relative to /dev
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += "E: DEVNAME=" + node + "\n";
    r += "E: BUSNUM=" + Padded(a.bus) + "\n";
    r += "E: DEVNUM=" + Padded(a.device) + "\n";
    r += "E: MAJOR=" + std::to_string(kUsbMajor) + "\n";
    r += "E: MINOR=" + std::to_string(minor) + "\n";
    // Text attributes end in a newline, as real sysfs files do ("\n" is
    // unescaped by the record reader).
    r += "A: busnum=" + std::to_string(a.bus) + "\\n\n";
    r += "A: devnum=" + std::to_string(a.device) + "\\n\n";
    r += "A: dev=" + std::to_string(kUsbMajor) + ":" + std::to_string(minor) + "\\n\n";
    r += "A: speed=480\\n\n";
    r += "A: bConfigurationValue=1\\n\n";
    r += "H: descriptors=" + Hex(descriptors) + "\n";
    return r;
}

}  // namespace

std::string UsbDevNode(const UsbNodeAddress& address) {
    return "/dev/bus/usb/" + Padded(address.bus) + "/" + Padded(address.device);
}

std::string UsbDeviceRecord(const UsbNodeAddress& address,
                            std::span<const std::uint8_t> descriptors) {
    return Record(address, descriptors, false);
}

std::string RootHubRecord() {
    // A USB 2.0 root hub (1d6b:0002): device descriptor, then a configuration
    // with the hub interface and its interrupt endpoint.
    const std::vector<std::uint8_t> descriptors = {18,   1,    0x00, 0x02, 9,    0, 1, 64,   0x6B,
                                                   0x1D, 0x02, 0x00, 0x00, 0x06, 3, 2, 1,    1,  //
                                                   9,    2,    25,   0,    1,    1, 0, 0xE0, 0,  //
                                                   9,    4,    0,    0,    1,    9, 0, 0,    0,  //
                                                   7,    5,    0x81, 3,    4,    0, 12};
    return Record({1, 1, "/devices/usb1"}, descriptors, true);
}

}  // namespace velmar::emurun

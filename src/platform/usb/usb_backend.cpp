/*
 * Turns error codes into sentences for the user, compares device paths, and holds the one backend
 * the process uses. Callers reach USB through CurrentUsbBackend, so a backend installed with
 * SetUsbBackend serves every later lookup, while references fetched earlier still point at the
 * previous one.
 */
#include "platform/usb/usb_backend.h"

#include <algorithm>
#include <cctype>

#include "platform/port.h"
#include "platform/usb/libusb_backend.h"

namespace velmar {

std::string_view UsbErrorText(UsbError error) {
    switch (error) {
        case UsbError::None:
            return "success";
        case UsbError::NoDevice:
            return "no DFU device with that path is present";
        case UsbError::Access:
            return "no permission to open the device (the udev rule 70-velmar210.rules is "
                   "not installed, or this user is not at the seat and not in the group plugdev)";
        case UsbError::Stall:
            return "the device stalled the request";
        case UsbError::Timeout:
            return "the device did not answer in time";
        case UsbError::Gone:
            return "the device was unplugged";
        case UsbError::Busy:
            return "another program (an updater or a DFU tool) is using the device";
        case UsbError::InvalidParam:
            return "the host refused the request as invalid";
        case UsbError::Io:
            return "USB transfer failed";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new one is missing above.
    return "unknown USB error";
}

bool SameDevicePath(std::string_view a, std::string_view b) {
    // Taking unsigned char matters: toupper is undefined for negative values other than EOF.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

namespace {
constinit ProcessPort<UsbBackend, LibusbBackend> g_backend;
}  // namespace

UsbBackend& CurrentUsbBackend() {
    return g_backend.Current();
}

UsbBackend* SetUsbBackend(UsbBackend* backend) {
    return g_backend.Install(backend);
}

}  // namespace velmar

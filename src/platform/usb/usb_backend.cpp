#include "platform/usb/usb_backend.h"

#include <algorithm>
#include <atomic>
#include <cctype>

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
            return "another program is using the device";
        case UsbError::InvalidParam:
            return "the host refused the request as invalid";
        case UsbError::Io:
            return "USB transfer failed";
    }
    return "unknown USB error";
}

bool SameDevicePath(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

namespace {
std::atomic<UsbBackend*> g_backend{nullptr};

UsbBackend& DefaultBackend() {
    static LibusbBackend backend;
    return backend;
}
}  // namespace

UsbBackend& CurrentUsbBackend() {
    UsbBackend* backend = g_backend.load(std::memory_order_acquire);
    return backend ? *backend : DefaultBackend();
}

void SetUsbBackend(UsbBackend* backend) {
    g_backend.store(backend, std::memory_order_release);
}

}  // namespace velmar

#pragma once
// Real DFU-mode interfaces through libusb-1.0. Device paths name the physical
// port ("usb-1-1.4-if0"), so a device keeps its path while it stays plugged in
// the same place, across re-enumeration.
#include <atomic>
#include <mutex>

#include "platform/usb/usb_backend.h"

struct libusb_context;

namespace velmar {

class LibusbBackend : public UsbBackend {
public:
    LibusbBackend();
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    std::vector<DfuInterfaceInfo> Enumerate() override;
    UsbError Open(std::string_view path, std::unique_ptr<UsbDevice>* device) override;
    bool EnumerationWaitsOnDevices() const override { return true; }
    bool HasHotplug() override;
    bool WaitForHotplug(std::chrono::milliseconds timeout) override;

    // libusb's own return codes as our errors.
    static UsbError MapError(int libusbError);

private:
    // Null when libusb could not start (no USB on this machine): nothing is present.
    libusb_context* Context();

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    bool initTried_ = false;
    bool hotplug_ = false;              // a hotplug callback is registered
    std::atomic<bool> changed_{false};  // set by the callback, taken by WaitForHotplug
};

}  // namespace velmar

#pragma once
// Real DFU-mode interfaces through libusb-1.0. Device paths name the physical
// port ("usb-1-1.4-if0"), so a device keeps its path while it stays plugged in
// the same place, across re-enumeration.
//
// A device's strings (product, serial number, the memory layouts of its
// alternate settings) are read once per arrival and kept with it until it
// leaves: an enumeration reads only the strings of devices it has not seen
// before, and opening a device finds it by its port alone.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/usb/usb_backend.h"

struct libusb_context;
struct libusb_device;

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
    void InterruptHotplugWait() override;

    // libusb's own return codes as our errors.
    static UsbError MapError(int libusbError);

private:
    // Null when libusb could not start (no USB on this machine): nothing is present.
    libusb_context* Context();

    // The interfaces of one arrival as read, or nothing when it has not been read
    // completely yet.
    std::optional<std::vector<DfuInterfaceInfo>> Arrived(libusb_device* device);
    // Keeps what was read for `device` until it leaves (holds a reference to it).
    // Keeps a completely read arrival, numbering it; the interfaces as kept.
    std::vector<DfuInterfaceInfo> Remember(libusb_device* device,
                                           std::vector<DfuInterfaceInfo> interfaces);
    // Drops the arrivals of devices that are no longer in `present`.
    void ForgetAllBut(std::span<libusb_device* const> present);

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    bool initTried_ = false;
    bool hotplug_ = false;              // a hotplug callback is registered
    std::atomic<bool> changed_{false};  // set by the callback, taken by WaitForHotplug

    // A device that leaves and comes back is a new libusb_device, so it is read again.
    std::mutex arrivalsMutex_;
    std::map<libusb_device*, std::vector<DfuInterfaceInfo>> arrivals_;
    std::uint64_t lastArrival_ = 0;
};

}  // namespace velmar

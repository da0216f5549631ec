#pragma once
// Real DFU-mode interfaces through libusb-1.0. Device paths name the physical
// port ("usb-1-1.4-if0"), so a device keeps its path while it stays plugged in
// the same place, across re-enumeration.
//
// A device's strings (product, serial number, the memory layouts of its
// alternate settings) are read once per arrival and kept with it until it
// leaves: an enumeration reads only the strings of devices it has not seen
// before, and opening a device finds it by its port alone.
//
// An arrival ends when libusb reports the device gone (its hotplug event) or
// an enumeration no longer finds it: its handles then send nothing more
// (Gone). Handles are closed through the use gate, never while another
// thread of ours is inside libusb; one whose device has gone is not closed at
// all (libusb 1.0.26 can abort in libusb_close there).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/usb/libusb_use_gate.h"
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

    // Every call into libusb enters it; closes are kept apart from them.
    LibusbUseGate& Gate() { return gate_; }

private:
    // Null when libusb could not start (no USB on this machine): nothing is present.
    libusb_context* Context();

    // One arrival: its interfaces as read, and the flag its handles share,
    // set when it ends.
    struct Arrival {
        std::vector<DfuInterfaceInfo> interfaces;
        std::shared_ptr<std::atomic<bool>> departed;
    };

    // The arrival of `device`, or nothing when it has not been read completely
    // yet (or has ended).
    std::optional<Arrival> Arrived(libusb_device* device);
    // Keeps what was read for `device` until it leaves (holds a reference to it).
    // Keeps a completely read arrival, numbering it; the arrival as kept.
    Arrival Remember(libusb_device* device, std::vector<DfuInterfaceInfo> interfaces);
    // Ends the arrivals of devices that are no longer in `present`.
    void ForgetAllBut(std::span<libusb_device* const> present);
    // Ends the arrival of `device` (libusb's hotplug event: it has left).
    void EndArrival(libusb_device* device);
    // Whether the strings of `device` did not come in time before; noting it.
    bool SlowStrings(libusb_device* device);
    void NoteSlowStrings(libusb_device* device);

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    bool initTried_ = false;
    bool hotplug_ = false;              // a hotplug callback is registered
    std::atomic<bool> changed_{false};  // set by the callback, taken by WaitForHotplug

    // A device that leaves and comes back is a new libusb_device, so it is read again.
    std::mutex arrivalsMutex_;
    std::map<libusb_device*, Arrival> arrivals_;
    std::uint64_t lastArrival_ = 0;
    std::set<libusb_device*> slowStrings_;  // present devices whose strings came late

    LibusbUseGate gate_;
};

}  // namespace velmar

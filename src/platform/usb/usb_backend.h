#pragma once
// The USB layer as the DFU protocol library sees it: present DFU-mode interfaces,
// and control transfers to one of them. Real hardware (libusb) and the emulated
// Velmar210 both sit behind this interface, so the protocol code cannot tell
// them apart.
//
// Arrivals. Each plug-in of a device is an arrival (DfuInterfaceInfo::path
// with ::arrival). An opened UsbDevice belongs to the arrival it was opened
// on, for its whole life: when that device leaves (unplugged, reset, gone
// from the bus), the arrival ends and the UsbDevice stays ended even when the
// device comes back; a device that comes back is a new arrival, reached only
// through a new Open.
//
// Threads. Every call may be made from any thread. Enumerate, Open and
// WaitForHotplug may run on several threads at once; one UsbDevice is used by
// one thread at a time (a DFU operation's), but may be destroyed on another
// once that use has ended. A backend keeps its own objects apart: the libusb
// backend closes a handle only when no other thread of the process is inside
// libusb, and never closes one whose device has gone (libusb 1.0.26 may abort
// there); such a handle lives until the process ends.
//
// A device that has gone. Every request through a UsbDevice of an ended
// arrival answers Gone without reaching the bus (for libusb, once it has
// learned of the departure: its hotplug event, an enumeration that no longer
// finds the device, or a request answered "no device"); Info() and Departed()
// stay safe to call, and destroying it is always safe.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/dfu_class.h"

namespace velmar {

enum class UsbError {
    None,
    NoDevice,      // no present interface has that path
    Access,        // the system refused to open the device
    Stall,         // the device stalled the request
    Timeout,       // the device did not answer in time
    Gone,          // the device went away while it was open
    Busy,          // another program holds the interface
    InvalidParam,  // the request itself was refused by the host
    Io,            // any other transfer failure
};

// A sentence a user can act on ("no permission to open the device: install ...").
std::string_view UsbErrorText(UsbError error);

// The setup packet of a control transfer; wLength is the size of the data stage.
struct UsbSetup {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
};

struct DfuAltSetting {
    std::uint8_t alternate = 0;
    std::string name;  // the interface string, a memory layout for DfuSe devices
};

// One present DFU-mode interface.
struct DfuInterfaceInfo {
    std::string path;  // stable while the device stays plugged
    // One plug-in of one device: with the path, it tells this arrival from every
    // other one in this process; a device that leaves and comes back is a new
    // arrival. 0 while the arrival is not yet completely read (its strings are
    // read again at the next look).
    std::uint64_t arrival = 0;
    std::optional<std::string> description;  // product string; empty when unreadable
    std::string openError;                   // why strings could not be read, if so
    std::string serial;                      // the USB serial number string; empty if none
    UsbError openFailure = UsbError::None;   // the same as an error code
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint8_t interfaceNumber = 0;
    std::vector<DfuAltSetting> alternates;
    DfuFunctionalDescriptor functional;
};

// Paths are compared without regard to case: discovery stores them upper-cased.
bool SameDevicePath(std::string_view a, std::string_view b);

using UsbTimeout = std::chrono::milliseconds;
inline constexpr UsbTimeout kDefaultUsbTimeout{5000};

// The most data one control transfer may carry on this host: Linux usbfs
// (through libusb) refuses more, as InvalidParam. The emulated backend keeps
// the same limit, so that a device announcing more shows the same.
inline constexpr std::size_t kUsbMaxControlData = 4096;

// An opened DFU interface of one arrival (claimed until destroyed).
// Requests answer None, or: Stall (the device refused it), Timeout (no answer
// in time; the device may have acted on it), Gone (its arrival has ended),
// InvalidParam (the request's direction does not fit the call), Io (any other
// failure of the transfer).
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // The arrival as it was read when it came (never changes).
    virtual const DfuInterfaceInfo& Info() const = 0;
    // True once the backend knows that this arrival has ended; from then on
    // every request answers Gone without being sent. Any thread.
    virtual bool Departed() const { return false; }
    // Device-to-host transfer; *received gets the length of the data stage.
    virtual UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data,
                               std::size_t* received, UsbTimeout timeout = kDefaultUsbTimeout) = 0;
    virtual UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                                UsbTimeout timeout = kDefaultUsbTimeout) = 0;
    virtual UsbError SetAltSetting(std::uint8_t alternate) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Present DFU-mode interfaces; empty when there are none or USB is unavailable.
    // An interface whose strings could not all be read carries arrival 0 and
    // its openFailure (Access, Timeout, Io ...). It may wait on devices (see
    // EnumerationWaitsOnDevices); callers other than discovery use
    // PresentDfuInterfaces (device_watch.h), the one answer to which arrivals
    // are present.
    virtual std::vector<DfuInterfaceInfo> Enumerate() = 0;
    // Opens and claims the interface whose path equals `path` (ignoring case),
    // on the arrival present now. Answers None, NoDevice (nothing at that
    // path), Access (the system refused to open it), Busy (another program
    // holds the interface), Gone (it left while being opened), or the error
    // that kept its strings from being read.
    virtual UsbError Open(std::string_view path, std::unique_ptr<UsbDevice>* device) = 0;

    // Whether Enumerate talks to devices and so may wait on them (a device that
    // answers slowly or not at all). Discovery then runs on a thread of its own.
    virtual bool EnumerationWaitsOnDevices() const { return false; }
    // Whether the backend reports arrivals and removals (WaitForHotplug).
    virtual bool HasHotplug() { return false; }
    // Waits at most `timeout` for a device to arrive or leave; true when one did.
    virtual bool WaitForHotplug(std::chrono::milliseconds /*timeout*/) { return false; }
    // Makes a WaitForHotplug under way, or else the next one, return at once;
    // any thread.
    virtual void InterruptHotplugWait() {}
};

// The process-wide backend: libusb until someone installs another one (the
// emulated device, a test's own). Passing nullptr restores libusb; the answer is
// the backend replaced (nullptr: libusb).
UsbBackend& CurrentUsbBackend();
UsbBackend* SetUsbBackend(UsbBackend* backend);

}  // namespace velmar

#pragma once
// Keeping one DFU interface claimed across several operations.
//
// An update holds its device from the identity read until the date is
// written: no other program (a second updater, a DFU tool) can claim the
// interface in between, so none can send the device anything while its
// memory is incomplete; their claim is refused as busy. The operations of the
// holding process reach the held device through OpenDfuDevice.
//
// A hold belongs to one arrival of the device. When the device leaves, the
// hold ends with its arrival: operations on its path answer Gone, also after
// the device came back, until the holder has taken a new hold on the new
// arrival (and checked that it is the same device). The old handle is closed
// when the hold and the last operation that used it are gone.
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/usb/usb_backend.h"

namespace velmar {

struct HeldInterface;

class DeviceHold {
public:
    DeviceHold() = default;  // holds nothing
    // Opens and claims the interface at `path` through the current backend.
    explicit DeviceHold(std::string_view path);
    ~DeviceHold();
    DeviceHold(DeviceHold&& other) noexcept;
    DeviceHold& operator=(DeviceHold&& other) noexcept;

    bool Held() const { return error_ == UsbError::None; }
    // Why the interface is not held (NoDevice for a default hold).
    UsbError Error() const { return error_; }
    // The arrival held; 0 when nothing is held.
    std::uint64_t Arrival() const;
    // True once the held device has left: its arrival has ended.
    bool Departed() const;

private:
    void Release();

    std::shared_ptr<HeldInterface> held_;
    UsbError error_ = UsbError::NoDevice;
};

// Opens the interface at `path` for one operation. A held interface is
// reached through its hold while its arrival lasts, and answers Gone once it
// has ended; any other is opened through the current backend. Any thread.
UsbError OpenDfuDevice(std::string_view path, std::unique_ptr<UsbDevice>* device);

// True when `path` is held and its held arrival has ended: an operation there
// failed because the device left, not because of anything it answered.
bool HeldDeviceDeparted(std::string_view path);

}  // namespace velmar

#pragma once
// Keeping one DFU interface claimed across several operations.
//
// An update holds its device from the identity read until the date is
// written: no other program (a second updater, a DFU tool) can claim the
// interface in between, so none can send the device anything while its
// memory is incomplete; their claim is refused as busy. The operations of the
// holding process reach the held device through OpenDfuDevice.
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

private:
    void Release();

    std::shared_ptr<HeldInterface> held_;
    UsbError error_ = UsbError::NoDevice;
};

// Opens the interface at `path` for one operation. A held interface is
// reached through its hold (and opened again when the held device has left
// and come back); any other through the current backend.
UsbError OpenDfuDevice(std::string_view path, std::unique_ptr<UsbDevice>* device);

}  // namespace velmar

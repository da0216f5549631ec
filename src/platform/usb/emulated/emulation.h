#pragma once
// What tools and front ends call for "--emulate[=MEMORY_FILE]": an emulated
// Velmar210 plugged in as the process-wide USB backend instead of real hardware.
#include <memory>
#include <string>

#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/emulated/velmar210_device.h"

namespace velmar {

// Installs an emulated device as the current USB backend for its lifetime, then
// puts back the backend it replaced.
class EmulationSession {
public:
    // Throws std::runtime_error when the memory file cannot be used.
    explicit EmulationSession(Velmar210Config config = {});
    ~EmulationSession();
    EmulationSession(const EmulationSession&) = delete;
    EmulationSession& operator=(const EmulationSession&) = delete;

    Velmar210Device& Device() { return *device_; }
    const std::string& Path() const { return path_; }

private:
    EmulatedUsbBackend backend_;
    std::shared_ptr<Velmar210Device> device_;
    std::string path_;
    UsbBackend* previous_ = nullptr;  // nullptr: the default (libusb)
};

}  // namespace velmar

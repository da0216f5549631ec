#pragma once
// What tools and front ends call for "--emulate[=MEMORY_FILE]": an emulated
// Velmar210 plugged in as the process-wide USB backend instead of real hardware.
#include <memory>
#include <string>
#include <vector>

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
    // Plugs in one more emulated device beside the first (several on the desk).
    Velmar210Device& AddDevice(Velmar210Config config);
    const std::string& Path() const { return path_; }

private:
    EmulatedUsbBackend backend_;
    std::shared_ptr<Velmar210Device> device_;
    std::vector<std::shared_ptr<Velmar210Device>> more_;
    std::string path_;
    UsbBackend* previous_ = nullptr;  // nullptr: the default (libusb)
};

}  // namespace velmar

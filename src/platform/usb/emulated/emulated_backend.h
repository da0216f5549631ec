#pragma once
// The UsbBackend of emulated devices: each Velmar210Device is plugged in under a
// fixed path, and the host side reads its descriptors through control transfers
// the way a USB stack would.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "platform/usb/emulated/velmar210_device.h"

namespace velmar {

class EmulatedUsbBackend : public UsbBackend {
public:
    // Adds a device; its path is "emu:velmar210:N", N counting from 1.
    std::string Add(std::shared_ptr<Velmar210Device> device);

    std::vector<DfuInterfaceInfo> Enumerate() override;
    UsbError Open(std::string_view path, std::unique_ptr<UsbDevice>* device) override;

private:
    struct Entry {
        std::string path;
        std::shared_ptr<Velmar210Device> device;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Reads the interface description of an emulated device over its control pipe.
// Returns nullopt when the device is gone or has no DFU-mode interface.
std::optional<DfuInterfaceInfo> DescribeEmulatedDevice(Velmar210Device& device,
                                                       std::uint64_t connection,
                                                       const std::string& path);

}  // namespace velmar

#include "platform/usb/device_hold.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace velmar {

// One held interface of one arrival; operations under way share its device,
// so the handle lives until the last of them has ended.
struct HeldInterface {
    std::string path;
    std::shared_ptr<UsbDevice> device;
    std::atomic<bool> gone{false};

    bool Departed() const { return gone.load() || device->Departed(); }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<HeldInterface>> held;

    std::shared_ptr<HeldInterface> Find(std::string_view path) {
        auto it = std::ranges::find_if(held, [&](const std::shared_ptr<HeldInterface>& h) {
            return SameDevicePath(h->path, path);
        });
        return it == held.end() ? nullptr : *it;
    }
};

Registry& Holds() {
    static Registry registry;
    return registry;
}

// An operation's view of a held interface: every request goes through the
// held handle, and a device found gone is noted for the next operation.
class HeldDevice : public UsbDevice {
public:
    HeldDevice(std::shared_ptr<HeldInterface> held, std::shared_ptr<UsbDevice> device)
        : held_(std::move(held)), device_(std::move(device)) {}

    const DfuInterfaceInfo& Info() const override { return device_->Info(); }
    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout timeout) override {
        return Note(device_->ControlIn(setup, data, received, timeout));
    }
    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout timeout) override {
        return Note(device_->ControlOut(setup, data, timeout));
    }
    UsbError SetAltSetting(std::uint8_t alternate) override {
        return Note(device_->SetAltSetting(alternate));
    }
    bool Departed() const override { return held_->Departed(); }

private:
    UsbError Note(UsbError error) {
        if (error == UsbError::Gone)
            held_->gone.store(true);
        return error;
    }

    std::shared_ptr<HeldInterface> held_;
    std::shared_ptr<UsbDevice> device_;
};

}  // namespace

DeviceHold::DeviceHold(std::string_view path) {
    std::unique_ptr<UsbDevice> device;
    error_ = CurrentUsbBackend().Open(path, &device);
    if (error_ != UsbError::None)
        return;
    held_ = std::make_shared<HeldInterface>();
    held_->path = path;
    held_->device = std::move(device);
    Registry& registry = Holds();
    std::lock_guard lock(registry.mutex);
    registry.held.push_back(held_);
}

std::uint64_t DeviceHold::Arrival() const {
    return held_ ? held_->device->Info().arrival : 0;
}

bool DeviceHold::Departed() const {
    return held_ && held_->Departed();
}

DeviceHold::~DeviceHold() {
    Release();
}

DeviceHold::DeviceHold(DeviceHold&& other) noexcept
    : held_(std::move(other.held_)), error_(std::exchange(other.error_, UsbError::NoDevice)) {}

DeviceHold& DeviceHold::operator=(DeviceHold&& other) noexcept {
    if (this != &other) {
        Release();
        held_ = std::move(other.held_);
        error_ = std::exchange(other.error_, UsbError::NoDevice);
    }
    return *this;
}

void DeviceHold::Release() {
    error_ = UsbError::NoDevice;
    if (!held_)
        return;
    {
        Registry& registry = Holds();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.held, held_);
    }
    // The interface is released once no operation uses it any more.
    held_.reset();
}

namespace {
std::shared_ptr<HeldInterface> FindHeld(std::string_view path) {
    Registry& registry = Holds();
    std::lock_guard lock(registry.mutex);
    return registry.Find(path);
}
}  // namespace

UsbError OpenDfuDevice(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    std::shared_ptr<HeldInterface> held = FindHeld(path);
    if (!held)
        return CurrentUsbBackend().Open(path, device);
    // A device that came back is reached only through a new hold: the holder
    // first checks that it is the same device.
    if (held->Departed())
        return UsbError::Gone;
    *device = std::make_unique<HeldDevice>(held, held->device);
    return UsbError::None;
}

bool HeldDeviceDeparted(std::string_view path) {
    const std::shared_ptr<HeldInterface> held = FindHeld(path);
    return held && held->Departed();
}

}  // namespace velmar

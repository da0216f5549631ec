#include "platform/usb/device_hold.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace velmar {

// One held interface. `device` is replaced when the held device has gone and
// an operation opens it again; operations under way keep the old one alive.
struct HeldInterface {
    std::string path;
    std::mutex mutex;
    std::shared_ptr<UsbDevice> device;
    std::atomic<bool> gone{false};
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

UsbError OpenDfuDevice(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    std::shared_ptr<HeldInterface> held;
    {
        Registry& registry = Holds();
        std::lock_guard lock(registry.mutex);
        held = registry.Find(path);
    }
    if (!held)
        return CurrentUsbBackend().Open(path, device);
    std::lock_guard lock(held->mutex);
    if (held->gone.load() || !held->device) {
        // Unplugged and plugged in again: the hold goes on with the new arrival.
        std::unique_ptr<UsbDevice> fresh;
        if (UsbError e = CurrentUsbBackend().Open(path, &fresh); e != UsbError::None)
            return e;
        held->device = std::move(fresh);
        held->gone.store(false);
    }
    *device = std::make_unique<HeldDevice>(held, held->device);
    return UsbError::None;
}

}  // namespace velmar

#pragma once
// A private USB bus for child processes: a umockdev testbed with a root hub and
// the emulated Velmar210 below it, whose node answers through UsbfsHandler.
// Plugging and unplugging add and remove the device with uevents, which
// libusb's hotplug monitoring sees.
#include <memory>
#include <string>

#include "node_options.h"
#include "platform/usb/velmar210_device.h"
#include "sysfs_record.h"
#include "usbfs_handler.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace velmar::emurun {

class EmulatedBus {
public:
    // Makes the testbed (which sets UMOCKDEV_DIR for children started later)
    // and plugs the device in unless it is unplugged. `onUnplugged` runs on
    // umockdev's worker thread when a transfer unplugged the device; call
    // DeviceLeft() on the main thread in answer. Throws std::runtime_error.
    EmulatedBus(std::shared_ptr<Velmar210Device> device, std::function<void()> onUnplugged,
                NodeOptions node = {});
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    // Main thread only.
    void Plug();
    void Unplug();
    // The device unplugged itself: take its node away.
    void DeviceLeft();
    bool HasNode() const { return present_; }

private:
    void AddNode();
    void RemoveNode();

    std::shared_ptr<Velmar210Device> device_;
    UMockdevTestbed* testbed_ = nullptr;
    std::unique_ptr<UsbfsHandler> handler_;
    UsbNodeAddress address_;
    std::string rootDir_;
    NodeOptions node_;
    bool present_ = false;
};

}  // namespace velmar::emurun

#pragma once
// A private USB bus for child processes: a umockdev testbed with a root hub and
// emulated Velmar210s below it (ports 1-1, 1-2, ...), whose nodes answer
// through UsbfsHandler. Plugging and unplugging add and remove the devices
// with uevents, which libusb's hotplug monitoring sees.
#include <memory>
#include <string>
#include <vector>

#include "node_options.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "sysfs_record.h"
#include "usbfs_handler.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace velmar::emurun {

class EmulatedBus {
public:
    // Makes the testbed (which sets UMOCKDEV_DIR for children started later)
    // and plugs in every device that is not unplugged. `onUnplugged` runs on
    // umockdev's worker thread when a transfer unplugged a device; call
    // DeviceLeft() on the main thread in answer. Throws std::runtime_error.
    EmulatedBus(std::vector<std::shared_ptr<Velmar210Device>> devices,
                std::function<void()> onUnplugged, NodeOptions node = {});
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    // Main thread only; each acts on every device.
    void Plug();
    void Unplug();
    // A device unplugged itself: take its node away. True when one was taken.
    bool DeviceLeft();
    // Puts `device` in place of device `index` (from 0) while it is unplugged:
    // the next Plug plugs it in at that port.
    void Replace(std::size_t index, std::shared_ptr<Velmar210Device> device);

private:
    struct Node {
        std::shared_ptr<Velmar210Device> device;
        std::unique_ptr<UsbfsHandler> handler;
        UsbNodeAddress address;
        bool present = false;
        // The handler stays attached to the node from its first plug on: a
        // client whose ioctl meets a detached socket is ended by umockdev's
        // preload library, and the handler answers a gone device by itself.
        bool attached = false;
    };
    void AddNode(Node& node);
    void RemoveNode(Node& node);

    UMockdevTestbed* testbed_ = nullptr;
    std::vector<Node> nodes_;
    std::string rootDir_;
    NodeOptions node_;
};

}  // namespace velmar::emurun

#include "emulated_bus.h"

#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "poll_gate.h"

namespace velmar::emurun {
namespace {

void AddRecord(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot add a device to the umockdev testbed: " + message);
    }
}

std::string TakeString(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

}  // namespace

EmulatedBus::EmulatedBus(std::shared_ptr<Velmar210Device> device, std::function<void()> onUnplugged,
                         NodeOptions node)
    : device_(std::move(device)),
      handler_(std::make_unique<UsbfsHandler>(device_, std::move(onUnplugged), node.slowStrings)),
      address_{1, 2, "/devices/usb1/1-1"},
      node_(node) {
    testbed_ = umockdev_testbed_new();
    if (!testbed_)
        throw std::runtime_error("cannot create a umockdev testbed");
    rootDir_ = TakeString(umockdev_testbed_get_root_dir(testbed_));
    AddRecord(testbed_, RootHubRecord());
    if (device_->IsPlugged())
        AddNode();
}

EmulatedBus::~EmulatedBus() {
    if (present_) {
        GError* error = nullptr;
        umockdev_testbed_detach_ioctl(testbed_, UsbDevNode(address_).c_str(), &error);
        if (error)
            g_error_free(error);
    }
    // Unreferencing the testbed stops its worker thread and removes its
    // directory tree; only then can no handler call be running any more.
    g_object_unref(testbed_);
    handler_.reset();
}

void EmulatedBus::AddNode() {
    const std::vector<std::uint8_t> device = device_->DeviceDescriptor();
    std::vector<std::uint8_t> descriptors = device;
    const std::vector<std::uint8_t> config = device_->ConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    AddRecord(testbed_, UsbDeviceRecord(address_, descriptors));

    const std::string node = UsbDevNode(address_);
    std::shared_ptr<PollGate> gate;
    try {
        gate = std::make_shared<PollGate>(rootDir_ + node);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("cannot prepare the umockdev device node: ") +
                                 e.what());
    }
    if (node_.noAccess && ::chmod((rootDir_ + node).c_str(), 0) != 0)
        throw std::runtime_error("cannot take the access rights from the device node: " +
                                 std::string(std::strerror(errno)));
    handler_->Plugged(gate);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_->Base(), &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot attach the USB handler to " + node + ": " + message);
    }
    umockdev_testbed_uevent(testbed_, ("/sys" + address_.sysPath).c_str(), "add");
    present_ = true;
}

void EmulatedBus::RemoveNode() {
    if (!present_)
        return;
    present_ = false;
    handler_->Unplugged();
    const std::string sysPath = "/sys" + address_.sysPath;
    umockdev_testbed_uevent(testbed_, sysPath.c_str(), "remove");
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, UsbDevNode(address_).c_str(), &error);
    if (error)
        g_error_free(error);
    umockdev_testbed_remove_device(testbed_, sysPath.c_str());
}

void EmulatedBus::Plug() {
    if (present_)
        return;
    device_->Plug();
    AddNode();
}

void EmulatedBus::Unplug() {
    device_->Unplug();
    RemoveNode();
}

void EmulatedBus::DeviceLeft() {
    if (!device_->IsPlugged())
        RemoveNode();
}

}  // namespace velmar::emurun

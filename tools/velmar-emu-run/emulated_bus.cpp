#include "emulated_bus.h"

#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// umockdev makes its testbed in the temporary folder and aborts the process
// when it cannot; a folder made and removed here first turns that into an error.
void CheckTemporaryFolder() {
    std::string probe = std::string(g_get_tmp_dir()) + "/velmar-emu-run.XXXXXX";
    if (::mkdtemp(probe.data()) == nullptr)
        throw std::runtime_error("cannot make the umockdev testbed in the temporary folder " +
                                 std::string(g_get_tmp_dir()) + ": " + std::strerror(errno) +
                                 " (set TMPDIR to a writable folder)");
    ::rmdir(probe.c_str());
}

}  // namespace

EmulatedBus::EmulatedBus(std::vector<std::shared_ptr<Velmar210Device>> devices,
                         std::function<void()> onUnplugged, NodeOptions options)
    : node_(options) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Node node;
        node.handler = std::make_unique<UsbfsHandler>(devices[i], onUnplugged, options);
        node.device = std::move(devices[i]);
        // Device i on port i + 1 of the root hub, which is device 1.
        node.address = {1, static_cast<std::uint8_t>(2 + i),
                        "/devices/usb1/1-" + std::to_string(i + 1)};
        nodes_.push_back(std::move(node));
    }
    CheckTemporaryFolder();
    testbed_ = umockdev_testbed_new();
    if (!testbed_)
        throw std::runtime_error("cannot create a umockdev testbed");
    rootDir_ = TakeString(umockdev_testbed_get_root_dir(testbed_));
    AddRecord(testbed_, RootHubRecord());
    for (Node& node : nodes_)
        if (node.device->IsPlugged())
            AddNode(node);
}

EmulatedBus::~EmulatedBus() {
    for (Node& node : nodes_) {
        if (!node.present)
            continue;
        GError* error = nullptr;
        umockdev_testbed_detach_ioctl(testbed_, UsbDevNode(node.address).c_str(), &error);
        if (error)
            g_error_free(error);
    }
    // Unreferencing the testbed stops its worker thread and removes its
    // directory tree; only then can no handler call be running any more.
    g_object_unref(testbed_);
    for (Node& node : nodes_)
        node.handler.reset();
}

void EmulatedBus::AddNode(Node& n) {
    // Adding the record announces the device (umockdev sends the "add" uevent
    // itself), and a client's discovery may open the node at once: the node
    // and its handler are ready first. A node opened earlier would be a plain
    // file, or missing, or have a handler socket that does not listen yet,
    // which umockdev's preload library answers by ending the client process.
    const std::string node = UsbDevNode(n.address);
    const std::string path = rootDir_ + node;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the folder of the device node " + folder + ": " +
                                 std::strerror(errno));
    std::shared_ptr<PollGate> gate;
    try {
        gate = std::make_shared<PollGate>(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("cannot prepare the umockdev device node: ") +
                                 e.what());
    }
    if (node_.noAccess && ::chmod(path.c_str(), 0) != 0)
        throw std::runtime_error("cannot take the access rights from the device node: " +
                                 std::string(std::strerror(errno)));
    n.handler->Plugged(gate);
    GError* error = nullptr;
    if (!n.attached &&
        !umockdev_testbed_attach_ioctl(testbed_, node.c_str(), n.handler->Base(), &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot attach the USB handler to " + node + ": " + message);
    }
    n.attached = true;

    const std::vector<std::uint8_t> device = n.device->DeviceDescriptor();
    std::vector<std::uint8_t> descriptors = device;
    const std::vector<std::uint8_t> config = n.device->ConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    AddRecord(testbed_, UsbDeviceRecord(n.address, descriptors));
    // Announced again for a umockdev that does not announce added records;
    // libusb takes a second "add" of a device it knows for the same arrival.
    umockdev_testbed_uevent(testbed_, ("/sys" + n.address.sysPath).c_str(), "add");
    n.present = true;
}

void EmulatedBus::RemoveNode(Node& n) {
    if (!n.present)
        return;
    n.present = false;
    n.handler->Unplugged();
    const std::string sysPath = "/sys" + n.address.sysPath;
    umockdev_testbed_uevent(testbed_, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath.c_str());
}

void EmulatedBus::Plug() {
    for (Node& node : nodes_) {
        if (node.present)
            continue;
        node.device->Plug();
        AddNode(node);
    }
}

void EmulatedBus::Unplug() {
    for (Node& node : nodes_) {
        node.device->Unplug();
        RemoveNode(node);
    }
}

void EmulatedBus::Replace(std::size_t index, std::shared_ptr<Velmar210Device> device) {
    Node& node = nodes_.at(index);
    if (node.present)
        RemoveNode(node);
    device->Unplug();
    node.handler->Replace(device);
    node.device = std::move(device);
}

bool EmulatedBus::DeviceLeft() {
    bool left = false;
    for (Node& node : nodes_) {
        if (node.present && !node.device->IsPlugged()) {
            RemoveNode(node);
            left = true;
        }
    }
    return left;
}

}  // namespace velmar::emurun

#pragma once
// Answers the usbfs ioctls that libusb sends to the emulated device's node,
// from the same Velmar210Device model that the in-process backend uses.
//
// umockdev forwards each ioctl of a client process to this handler on its own
// worker thread. Control transfers arrive as SUBMITURB on endpoint 0; the
// model answers at once and the URB waits, completed, until the client reaps
// it. A URB the model leaves unanswered (a time-out fault) waits until the
// client discards it. With slow strings, the answer to a string descriptor
// request is handed out only after the delay (a thread of the handler's own
// moves it to the client's completed URBs).
//
// As the kernel does, the interface belongs to one client at a time: a claim
// (explicit, or implied by a request to the interface) of an interface that
// another client holds is refused with EBUSY until that client releases it or
// closes the node.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "node_options.h"
#include "platform/usb/emulated/velmar210_device.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace velmar::emurun {

class PollGate;

class UsbfsHandler {
public:
    // `onUnplugged` runs on the worker thread when a transfer unplugged the
    // device (an unplug fault, or the reset that ends manifestation).
    UsbfsHandler(std::shared_ptr<Velmar210Device> device, std::function<void()> onUnplugged,
                 const NodeOptions& options = {});
    ~UsbfsHandler();
    UsbfsHandler(const UsbfsHandler&) = delete;
    UsbfsHandler& operator=(const UsbfsHandler&) = delete;

    // The umockdev object to attach to the device node.
    UMockdevIoctlBase* Base() const { return base_; }

    // A new plug-in: clients that connect from now on are woken through `gate`.
    void Plugged(std::shared_ptr<PollGate> gate);
    // The device is gone: clients of the old plug-in are woken for good, so
    // that they reap their URBs and learn of the disconnect.
    void Unplugged();
    // While unplugged: another device is plugged in at this node next. The
    // clients of the old one keep finding it gone.
    void Replace(std::shared_ptr<Velmar210Device> device);

private:
    struct Urb {
        UMockdevIoctlData* data = nullptr;  // the client's struct usbdevfs_urb (a reference)
        int status = 0;
        std::uint32_t actualLength = 0;
    };
    struct Client {
        std::uint64_t connection = 0;
        std::shared_ptr<PollGate> gate;
        std::vector<Urb> ready;  // completed, in completion order
        std::vector<Urb> held;   // left unanswered by the model
        std::vector<std::pair<Urb, std::chrono::steady_clock::time_point>> delayed;  // slow
    };

    static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);

    // Each returns the ioctl's result (>= 0) or minus an errno value.
    long Handle(UMockdevIoctlClient* client, Client& c, bool* unplugged);
    long SubmitUrb(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg, bool* unplugged);
    long ReapUrb(Client& c, UMockdevIoctlData* arg);
    long DiscardUrb(Client& c, UMockdevIoctlData* arg);
    long SetInterface(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg);
    // Claims interface `number` for `client`: 0, -EBUSY when another client
    // holds it, -ENOENT for an interface the device does not have.
    long Claim(UMockdevIoctlClient* client, unsigned number);
    bool Connected(const Client& c) const;
    // Opens a gate while any of its clients has a URB to reap, or its device is gone.
    void UpdateGate(const std::shared_ptr<PollGate>& gate);
    static void Release(Client& c);
    // The thread of slow strings: completes delayed URBs when they are due.
    void CompleteDelayed(std::stop_token stop);

    std::shared_ptr<Velmar210Device> device_;
    std::function<void()> onUnplugged_;
    UMockdevIoctlBase* base_ = nullptr;
    bool trace_;  // VELMAR_EMU_TRACE set: every control transfer on standard error

    mutable std::mutex mutex_;
    std::shared_ptr<PollGate> gate_;
    std::vector<std::shared_ptr<PollGate>> goneGates_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    UMockdevIoctlClient* claimedBy_ = nullptr;  // the client holding the interface

    const std::chrono::milliseconds slowStrings_;
    const std::chrono::milliseconds lateStatus_;
    std::condition_variable_any delayAdded_;
    bool newDelay_ = false;
    std::jthread delayThread_;  // only with slow strings or late status
};

}  // namespace velmar::emurun

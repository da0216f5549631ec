/*
 * Plays the kernel's part for clients of the emulated node: each ioctl is looked up by client,
 * dispatched under one mutex and answered with a result or an errno. A submitted control transfer
 * runs on the device model at once, and its URB then sits in one of three queues of its client:
 * ready to reap, held without an answer, or delayed until a due time. Reaping empties the ready
 * queue, while discarding and the delay thread feed it. Whenever that queue changes, the poll gate
 * is recomputed so that sleeping clients wake. Connection counts tell clients of an earlier
 * plug-in from current ones.
 */
#include "usbfs_handler.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/byte_cursor.h"
#include "platform/usb/usb_descriptors.h"
#include "poll_gate.h"

namespace velmar::emurun {
namespace {

// The capabilities a current kernel reports; libusb then sends control
// transfers as single URBs.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A piece of client memory that umockdev copied in; changes go back to the
// client when the ioctl completes.
class ClientMemory {
public:
    // A failed resolve leaves data_ null and the reason is dropped. Callers test the object before
    // using it and answer -EFAULT.
    ClientMemory(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
        GError* error = nullptr;
        data_ = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error)
            g_error_free(error);
    }
    ~ClientMemory() {
        if (data_)
            g_object_unref(data_);
    }
    ClientMemory(const ClientMemory&) = delete;
    ClientMemory& operator=(const ClientMemory&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    UMockdevIoctlData* get() const { return data_; }
    // Hands the reference over (the caller unrefs it).
    UMockdevIoctlData* release() { return std::exchange(data_, nullptr); }
    // Checks neither null nor size: test the object first, and pass the constructor a length that
    // covers T.
    template <typename T>
    T* As() const {
        return reinterpret_cast<T*>(data_->data);
    }

private:
    UMockdevIoctlData* data_ = nullptr;
};

// Gives the status the client finds in its reaped URB, in the kernel's negative errno form. A
// time-out falls under the default, but DiscardUrb overwrites that value before the URB can be
// reaped.
int UrbStatus(UsbError error) {
    switch (error) {
        case UsbError::None:
            return 0;
        case UsbError::Stall:
            return -EPIPE;
        case UsbError::Gone:
            return -ENODEV;
        default:
            return -EPROTO;
    }
}

}  // namespace

UsbfsHandler::UsbfsHandler(std::shared_ptr<Velmar210Device> device,
                           std::function<void()> onUnplugged, const NodeOptions& options)
    : device_(std::move(device)),
      onUnplugged_(std::move(onUnplugged)),
      trace_(std::getenv("VELMAR_EMU_TRACE") != nullptr),
      slowStrings_(options.slowStrings),
      lateStatus_(options.lateStatus) {
    // The thread runs only if some answer can be delayed, the same condition under which SubmitUrb
    // fills a delayed queue. It may start before base_ is set, since CompleteDelayed does not use
    // base_.
    if (slowStrings_ > std::chrono::milliseconds::zero() ||
        lateStatus_ > std::chrono::milliseconds::zero())
        delayThread_ = std::jthread([this](std::stop_token stop) { CompleteDelayed(stop); });
    base_ = umockdev_ioctl_base_new();
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&UsbfsHandler::OnIoctl), this);
    g_signal_connect(base_, "client-connected", G_CALLBACK(&UsbfsHandler::OnConnected), this);
    g_signal_connect(base_, "client-vanished", G_CALLBACK(&UsbfsHandler::OnVanished), this);
}

UsbfsHandler::~UsbfsHandler() {
    // Finds the three handlers by the data pointer they were connected with, and removes them
    // before the state they use is torn down.
    g_signal_handlers_disconnect_by_data(base_, this);
    // Join without holding mutex_: the thread needs that mutex to return from its wait, so joining
    // under the lock would deadlock. The stop request also ends a wait in progress.
    if (delayThread_.joinable()) {
        delayThread_.request_stop();
        delayThread_.join();
    }
    {
        // An Urb holds a plain pointer, so clearing the map alone would leak the references.
        std::lock_guard lock(mutex_);
        for (auto& [client, c] : clients_)
            Release(c);
        clients_.clear();
    }
    g_object_unref(base_);
}

// Clients that are already connected keep the gate they were given. Only those arriving later get
// this one, and the interface starts out unclaimed.
void UsbfsHandler::Plugged(std::shared_ptr<PollGate> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
    claimedBy_ = nullptr;
}

// A second call without a new plug-in finds no gate and does nothing. Once gate_ is empty,
// UpdateGate sees the old gate as a foreign one and keeps it open.
void UsbfsHandler::Unplugged() {
    std::lock_guard lock(mutex_);
    if (!gate_)
        return;
    gate_->Open();
    claimedBy_ = nullptr;
    // Keeps the old FIFO alive even when no client entry refers to its gate any more.
    goneGates_.push_back(std::move(gate_));
    gate_.reset();
}

void UsbfsHandler::Replace(std::shared_ptr<Velmar210Device> device) {
    std::lock_guard lock(mutex_);
    // The clients' queues are left alone, so URBs completed on the old device can still be reaped.
    device_ = std::move(device);
    // Connections count from 1 on every device: an old client's must never
    // match one of the new device.
    for (auto& [client, c] : clients_)
        c.connection = UINT64_MAX;
}

// Records which plug-in the client belongs to. Connected() later compares the count, and
// UpdateGate uses the gate, which is null if nothing is plugged in at this moment.
void UsbfsHandler::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* h = static_cast<UsbfsHandler*>(self);
    std::lock_guard lock(h->mutex_);
    Client& c = h->clients_[client];
    c.connection = h->device_->Connection();
    c.gate = h->gate_;
}

void UsbfsHandler::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* h = static_cast<UsbfsHandler*>(self);
    std::lock_guard lock(h->mutex_);
    auto it = h->clients_.find(client);
    if (it == h->clients_.end())
        return;
    // Copied because the entry is about to be erased. The gate is recomputed afterwards, so that
    // URBs of the vanished client no longer hold it open for the others.
    std::shared_ptr<PollGate> gate = it->second.gate;
    if (h->claimedBy_ == client)
        h->claimedBy_ = nullptr;  // closing the node releases its claim
    Release(it->second);
    h->clients_.erase(it);
    h->UpdateGate(gate);
}

int UsbfsHandler::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* h = static_cast<UsbfsHandler*>(self);
    // Carries the news out of the locked block. The callback must run without mutex_, which is not
    // recursive: a callback that calls Unplugged() would otherwise deadlock.
    bool unplugged = false;
    long result;
    {
        std::lock_guard lock(h->mutex_);
        auto it = h->clients_.find(client);
        if (it == h->clients_.end()) {
            // A client umockdev did not announce: treat it as connected now.
            it = h->clients_.emplace(client, Client{h->device_->Connection(), h->gate_, {}, {}, {}})
                     .first;
        }
        result = h->Handle(client, it->second, &unplugged);
    }
    // The unplug is announced before the client learns the result, so that a
    // client never sees a node that no longer answers.
    if (unplugged && h->onUnplugged_)
        h->onUnplugged_();
    // Turns the internal convention into the ioctl's: -ENODEV, for example, becomes a return value
    // of -1 with errno ENODEV.
    if (result < 0)
        umockdev_ioctl_client_complete(client, -1, static_cast<int>(-result));
    else
        umockdev_ioctl_client_complete(client, result, 0);
    // Tells umockdev that the ioctl was dealt with here, which also holds for requests answered
    // with an error.
    return TRUE;
}

bool UsbfsHandler::Connected(const Client& c) const {
    return device_->IsPlugged() && device_->Connection() == c.connection;
}

// Expects the caller to hold mutex_, as the queues and the claim are changed without further
// locking. The result is what OnIoctl hands to the client.
long UsbfsHandler::Handle(UMockdevIoctlClient* client, Client& c, bool* unplugged) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Reaping and discarding also work after a disconnect, as with a kernel
    // that reports USBDEVFS_CAP_REAP_AFTER_DISCONNECT.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
        return ReapUrb(c, arg);
    if (request == USBDEVFS_DISCARDURB)
        return DiscardUrb(c, arg);
    // Must come after the reap and discard requests: placed earlier, it would keep a disconnected
    // client from collecting its URBs.
    if (!Connected(c))
        return -ENODEV;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            ClientMemory caps(arg, 0, sizeof(std::uint32_t));
            if (!caps)
                return -EFAULT;
            std::memcpy(caps.get()->data, &kCapabilities, sizeof kCapabilities);
            return 0;
        }
        case USBDEVFS_SUBMITURB:
            return SubmitUrb(client, c, arg, unplugged);
        case USBDEVFS_SETINTERFACE:
            return SetInterface(client, c, arg);
        case USBDEVFS_CLAIMINTERFACE: {
            ClientMemory number(arg, 0, sizeof(unsigned int));
            if (!number)
                return -EFAULT;
            return Claim(client, *number.As<unsigned int>());
        }
        case USBDEVFS_RELEASEINTERFACE: {
            ClientMemory number(arg, 0, sizeof(unsigned int));
            if (!number)
                return -EFAULT;
            if (*number.As<unsigned int>() != Velmar210Device::kInterfaceNumber)
                return -ENOENT;
            if (claimedBy_ != client)
                return -EINVAL;  // not this client's to release
            claimedBy_ = nullptr;
            return 0;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            // No kernel driver is bound; an interface another client holds
            // stays with it (its driver is usbfs, which libusb never detaches).
            ClientMemory claim(arg, 0, sizeof(usbdevfs_disconnect_claim));
            if (!claim)
                return -EFAULT;
            return Claim(client, claim.As<usbdevfs_disconnect_claim>()->interface);
        }
        case USBDEVFS_SETCONFIGURATION: {
            ClientMemory value(arg, 0, sizeof(unsigned int));
            if (!value)
                return -EFAULT;
            // The value travels in wValue, so only its low 16 bits count: 0xFFFFFFFF from the
            // client reaches the model as 0xFFFF.
            const UsbSetup setup{
                UsbRequestType::Of(false, UsbRequestType::kStandard, UsbRequestType::kToDevice),
                kUsbReqSetConfiguration, static_cast<std::uint16_t>(*value.As<unsigned int>()), 0};
            return device_->Control(c.connection, setup, {}, nullptr) == UsbError::None ? 0
                                                                                        : -EINVAL;
        }
        case USBDEVFS_CONNECTINFO: {
            ClientMemory info(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!info)
                return -EFAULT;
            // The same number as the default device number in UsbNodeAddress.
            info.As<usbdevfs_connectinfo>()->devnum = 2;
            info.As<usbdevfs_connectinfo>()->slow = 0;
            return 0;
        }
        // The speed is the ioctl's return value and is not written through the argument. It agrees
        // with the 480 in the sysfs record.
        case USBDEVFS_GET_SPEED:
            return USB_SPEED_HIGH;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound to the interface.
            return -ENODATA;
        // Accepted without reaching the model: a reset keeps the device state, the claim and the
        // queued URBs as they are.
        case USBDEVFS_RESET:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_DROP_PRIVILEGES:
            return 0;
        default:
            return -ENOTTY;
    }
}

// Claiming again by the holder succeeds and nothing is counted, so a single release gives the
// interface up however often it was claimed.
long UsbfsHandler::Claim(UMockdevIoctlClient* client, unsigned number) {
    if (number != Velmar210Device::kInterfaceNumber)
        return -ENOENT;
    if (claimedBy_ != nullptr && claimedBy_ != client)
        return -EBUSY;
    claimedBy_ = client;
    return 0;
}

// Runs the transfer on the model immediately, then files the URB under ready, held or delayed. A
// return of 0 means only that the URB was accepted; the outcome of the transfer is in the status
// that the client reaps.
long UsbfsHandler::SubmitUrb(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg,
                             bool* unplugged) {
    ClientMemory urb(arg, 0, sizeof(usbdevfs_urb));
    if (!urb)
        return -EFAULT;
    const usbdevfs_urb header = *urb.As<usbdevfs_urb>();
    // The device has endpoint 0 only.
    if (header.type != USBDEVFS_URB_TYPE_CONTROL || (header.endpoint & 0x7F) != 0)
        return -ENOENT;
    // Also rejects negative lengths, which would turn into huge sizes in the casts below.
    if (header.buffer_length < static_cast<int>(UsbSetupPacket::kSize))
        return -EINVAL;
    // Resolved through the URB's own copy, so that the data stage travels back to the client
    // together with the URB.
    ClientMemory buffer(urb.get(), offsetof(usbdevfs_urb, buffer),
                        static_cast<std::size_t>(header.buffer_length));
    if (!buffer)
        return -EFAULT;
    // The buffer is the setup packet followed by the data stage.
    const std::span<std::uint8_t> bytes(buffer.get()->data,
                                        static_cast<std::size_t>(header.buffer_length));
    // Dereferenced without a test, because the length check above guarantees enough bytes for a
    // setup packet.
    const UsbSetupPacket packet = *DecodeLayout<UsbSetupPacket>(bytes);
    const UsbSetup& setup = packet.setup;
    // The client's wLength may exceed the buffer it supplied, so the smaller of the two counts.
    // With the 8-byte setup packet, a 72-byte buffer and a wLength of 255 give 64.
    const std::size_t wLength =
        std::min<std::size_t>(packet.wLength, bytes.size() - UsbSetupPacket::kSize);
    const bool in = UsbRequestType::IsIn(setup.bmRequestType);
    // A request to the interface claims it, as the kernel does for a client
    // that did not: refused while another client holds it.
    if (UsbRequestType::Recipient(setup.bmRequestType) == UsbRequestType::kToInterface)
        if (const long claimed = Claim(client, setup.wIndex & 0xFF); claimed != 0)
            return claimed;

    // Comparing the state before and after makes only the transfer that caused the unplug report
    // it.
    const bool wasPlugged = device_->IsPlugged();
    std::size_t length = 0;
    const UsbError error = device_->Control(
        c.connection, setup, bytes.subspan(UsbSetupPacket::kSize, wLength), in ? &length : nullptr);
    *unplugged = wasPlugged && !device_->IsPlugged();
    if (trace_)
        std::fprintf(stderr, "velmar-emu-run: %02X %02X %04X %04X len %zu -> %s, state %u\n",
                     setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, wLength,
                     std::string(UsbErrorText(error)).c_str(),
                     static_cast<unsigned>(device_->State()));
    // The submission itself fails and nothing is queued; the URB's reference goes with the local
    // object. The unplugged flag is already set by now, so the callback still runs.
    if (error == UsbError::Gone)
        return -ENODEV;

    // Ownership of the reference passes from the local object to the queue entry; ReapUrb or
    // Release drops it. The length leaves out the setup packet: an IN request for 64 bytes
    // answered with 18 records 18, an OUT request its whole data stage, a failure 0.
    Urb pending{urb.release(), UrbStatus(error),
                static_cast<std::uint32_t>(error != UsbError::None ? 0
                                           : in                    ? length
                                                                   : wLength)};
    // The gate stays as it was, since there is nothing to reap. The client gets this URB back only
    // by discarding it.
    if (error == UsbError::Timeout) {
        c.held.push_back(pending);
        return 0;
    }
    const bool stringRequest =
        setup.bmRequestType ==
            UsbRequestType::Of(true, UsbRequestType::kStandard, UsbRequestType::kToDevice) &&
        setup.bRequest == kUsbReqGetDescriptor &&
        UsbDescriptorChoice::Of(setup.wValue).type == kUsbDescString;
    const bool statusRequest = setup.bmRequestType == kDfuRequestIn &&
                               setup.bRequest == static_cast<std::uint8_t>(DfuRequest::GetStatus);
    const std::chrono::milliseconds delay = stringRequest   ? slowStrings_
                                            : statusRequest ? lateStatus_
                                                            : std::chrono::milliseconds::zero();
    // The model has already carried out the request, so its state has moved on and just the
    // handover waits. A request that failed, such as a stalled string request, is delayed in the
    // same way.
    if (delay > std::chrono::milliseconds::zero()) {
        c.delayed.emplace_back(pending, std::chrono::steady_clock::now() + delay);
        // Set under mutex_, so the delay thread cannot miss it: it would otherwise sleep on
        // towards a due time worked out without this URB.
        newDelay_ = true;
        delayAdded_.notify_all();
        return 0;
    }
    c.ready.push_back(pending);
    UpdateGate(c.gate);
    return 0;
}

// Takes the oldest completed URB. An empty queue is answered at once, for both reap requests, and
// tells a live client to try again and a disconnected one that the device is gone.
long UsbfsHandler::ReapUrb(Client& c, UMockdevIoctlData* arg) {
    if (c.ready.empty())
        return Connected(c) ? -EAGAIN : -ENODEV;
    // Resolved before the queue is touched, so that a bad pointer leaves the URB there for another
    // attempt.
    ClientMemory slot(arg, 0, sizeof(void*));
    if (!slot)
        return -EFAULT;
    Urb done = c.ready.front();
    c.ready.erase(c.ready.begin());
    auto* urb = reinterpret_cast<usbdevfs_urb*>(done.data->data);
    urb->status = done.status;
    urb->actual_length = static_cast<int>(done.actualLength);
    // The client's pointer now points at its own URB; umockdev writes the URB
    // (and the data stage of an IN transfer) back before the pointer.
    umockdev_ioctl_data_set_ptr(slot.get(), 0, done.data);
    // Drops the reference taken over in SubmitUrb. It has to follow the call above, which still
    // uses the data.
    g_object_unref(done.data);
    // Reaping the last URB on this gate puts pollers back to sleep, unless the gate belongs to an
    // earlier plug-in.
    UpdateGate(c.gate);
    return 0;
}

// A discarded URB is not finished here: it moves to the ready queue, and the client still has to
// reap it.
long UsbfsHandler::DiscardUrb(Client& c, UMockdevIoctlData* arg) {
    // The argument is the client's URB address itself.
    const auto address = *reinterpret_cast<const unsigned long*>(arg->data);
    // A slow answer that is not yet due is discarded like an unanswered one.
    const auto slow = std::find_if(c.delayed.begin(), c.delayed.end(), [&](const auto& d) {
        // The match is on the URB's address in the client's memory, the one identity that client
        // and handler share.
        return d.first.data->client_addr == address;
    });
    if (slow != c.delayed.end()) {
        c.held.push_back(slow->first);
        c.delayed.erase(slow);
    }
    auto it = std::find_if(c.held.begin(), c.held.end(),
                           [&](const Urb& u) { return u.data->client_addr == address; });
    // A URB already in the ready queue ends up here too and keeps its real result for the next
    // reap.
    if (it == c.held.end())
        return -EINVAL;  // already completed, or never submitted
    // Replaces whatever the model answered, which matters for a slow URB that already carried a
    // result.
    it->status = -ENOENT;
    it->actualLength = 0;
    c.ready.push_back(*it);
    c.held.erase(it);
    UpdateGate(c.gate);
    return 0;
}

long UsbfsHandler::SetInterface(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg) {
    ClientMemory choice(arg, 0, sizeof(usbdevfs_setinterface));
    if (!choice)
        return -EFAULT;
    const auto* s = choice.As<usbdevfs_setinterface>();
    // The claim stays with the client even if the model then refuses the alternate setting.
    if (const long claimed = Claim(client, s->interface); claimed != 0)
        return claimed;
    const UsbSetup setup{
        UsbRequestType::Of(false, UsbRequestType::kStandard, UsbRequestType::kToInterface),
        kUsbReqSetInterface, static_cast<std::uint16_t>(s->altsetting),
        static_cast<std::uint16_t>(s->interface)};
    switch (device_->Control(c.connection, setup, {}, nullptr)) {
        case UsbError::None:
            return 0;
        case UsbError::Gone:
            return -ENODEV;
        default:
            return -EINVAL;
    }
}

// Looks at all clients because those of one plug-in share a gate: if A reaps its last URB while B
// still has one, the gate must stay open. Repeating the current state costs nothing, as Open() and
// Close() return early. Call it with mutex_ held, after the queue has changed.
void UsbfsHandler::UpdateGate(const std::shared_ptr<PollGate>& gate) {
    if (!gate)
        return;
    bool wake = gate != gate_;  // a gate of an unplugged device stays open
    for (const auto& [client, c] : clients_)
        if (c.gate == gate && !c.ready.empty())
            wake = true;
    if (wake)
        gate->Open();
    else
        gate->Close();
}

// Call this before erasing a Client, whose destruction does not drop the references. Emptying the
// queues keeps a second call from dropping them twice.
void UsbfsHandler::Release(Client& c) {
    for (Urb& u : c.ready)
        g_object_unref(u.data);
    for (Urb& u : c.held)
        g_object_unref(u.data);
    for (auto& [u, due] : c.delayed)
        g_object_unref(u.data);
    c.ready.clear();
    c.held.clear();
    c.delayed.clear();
}

// Holds mutex_ for the whole loop except while waiting, so each scan sees the queues in a
// consistent state.
void UsbfsHandler::CompleteDelayed(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const Clock::time_point now = Clock::now();
        // Only an upper limit for the sleep when nothing is pending; any earlier due time replaces
        // it during the scan.
        Clock::time_point next = now + std::chrono::hours(1);
        for (auto& [client, c] : clients_) {
            bool completed = false;
            // Scans the whole queue, because the two delays may differ and a later URB can be due
            // first. With URBs due at 100 and 300 ms and the time at 120 ms, the first moves to
            // ready and the second sets the next wake-up.
            for (auto it = c.delayed.begin(); it != c.delayed.end();) {
                if (it->second <= now) {
                    c.ready.push_back(it->first);
                    it = c.delayed.erase(it);
                    completed = true;
                } else {
                    next = std::min(next, it->second);
                    ++it;
                }
            }
            if (completed)
                UpdateGate(c.gate);
        }
        // Returns at the next due time, on a stop request or when SubmitUrb has added a URB. The
        // exchange clears the flag as it reads it, so one addition causes one rescan and not a
        // busy loop.
        delayAdded_.wait_until(lock, stop, next,
                               [this] { return std::exchange(newDelay_, false); });
    }
}

}  // namespace velmar::emurun

#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
// A handle is closed through the gate: never while another thread of ours is
// inside libusb.
struct HandleCloser {
    LibusbUseGate* gate = nullptr;
    void operator()(libusb_device_handle* h) const {
        gate->Exclusive([h] { libusb_close(h); });
    }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleCloser>;

// The handles of devices that have gone: never closed (see ~LibusbDevice), so
// kept for the life of the process in a list that is itself never destroyed.
// They stay reachable: what is kept on purpose is no leak.
class DepartedHandles {
public:
    static void Keep(HandlePtr handle) {
        DepartedHandles& kept = Kept();
        std::lock_guard lock(kept.mutex_);
        kept.list_.get().push_back(handle.release());
    }

    // A context with kept handles is kept with them: libusb_exit would free
    // what they still refer to. True when `context` was kept.
    static bool KeepContextOf(libusb_context* context) {
        DepartedHandles& kept = Kept();
        std::lock_guard lock(kept.mutex_);
        if (kept.list_.get().empty())
            return false;
        kept.contexts_.get().push_back(context);
        return true;
    }

private:
    static DepartedHandles& Kept() {
        static DepartedHandles kept;
        return kept;
    }

    // Storage whose destructor never runs.
    template <typename T>
    union Lasting {
        Lasting() { std::construct_at(&value); }
        ~Lasting() {}
        T& get() { return value; }
        T value;
    };
    std::mutex mutex_;
    Lasting<std::vector<libusb_device_handle*>> list_;
    Lasting<std::vector<libusb_context*>> contexts_;
};

// Runs one call into libusb as a user of the gate.
template <typename Call>
auto Using(LibusbUseGate& gate, Call call) {
    LibusbUseGate::Use use(gate);
    return call();
}

std::string PortPath(libusb_device* device, std::uint8_t interface) {
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), ports.size());
    std::string path = "usb-" + std::to_string(libusb_get_bus_number(device)) + "-";
    if (depth <= 0)
        path += "d" + std::to_string(libusb_get_device_address(device));
    for (int i = 0; i < depth; ++i)
        path += (i ? "." : "") + std::to_string(ports[i]);
    return path + "-if" + std::to_string(interface);
}

std::optional<DfuFunctionalDescriptor> FindFunctional(const unsigned char* extra, int length) {
    std::span<const std::uint8_t> bytes(extra, extra ? static_cast<std::size_t>(length) : 0);
    while (bytes.size() >= 2 && bytes[0] >= 2 && bytes[0] <= bytes.size()) {
        if (bytes[1] == DfuFunctionalDescriptor::kType)
            return DfuFunctionalDescriptor::Decode(bytes.first(bytes[0]));
        bytes = bytes.subspan(bytes[0]);
    }
    return std::nullopt;
}

// The answer to a string request: absent (no index, or the device stalls it)
// is final; a failure (time-out, I/O) means the string could not be read yet.
struct StringRead {
    UsbError error = UsbError::None;
    std::optional<std::string> text;
};

// Slow devices take seconds per string; libusb's own string helper gives up
// after one, and asks for the language list before every string.
// A device whose strings did not come in that time is given longer at the
// next look: one that needs six seconds a string is still taken.
constexpr unsigned kStringTimeoutMs = static_cast<unsigned>(kDefaultUsbTimeout.count());
constexpr unsigned kSlowStringTimeoutMs = 15000;

// How the strings of one device are read: through the gate, waiting so long.
struct StringReader {
    LibusbUseGate& gate;
    unsigned timeoutMs = kStringTimeoutMs;
};

// GET_DESCRIPTOR of string `index` into `bytes`: the length received, or a libusb error.
int GetString(const StringReader& reader, libusb_device_handle* handle, std::uint8_t index,
              std::uint16_t language, std::span<unsigned char> bytes) {
    return Using(reader.gate, [&] {
        return libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                       static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | index),
                                       language, bytes.data(),
                                       static_cast<std::uint16_t>(bytes.size()), reader.timeoutMs);
    });
}

StringRead ReadDescriptor(const StringReader& reader, libusb_device_handle* handle,
                          std::uint8_t index, std::uint16_t language) {
    std::array<unsigned char, 255> bytes{};
    const int n = GetString(reader, handle, index, language, bytes);
    if (n == LIBUSB_ERROR_PIPE)
        return {};
    if (n < 0)
        return {LibusbBackend::MapError(n), std::nullopt};
    return {UsbError::None, DecodeStringDescriptor(std::span<const std::uint8_t>(
                                bytes.data(), static_cast<std::size_t>(n)))};
}

// The first language of the device's strings (string 0); English (US) when
// the device lists none.
UsbError FirstLanguage(const StringReader& reader, libusb_device_handle* handle,
                       std::uint16_t* language) {
    std::array<unsigned char, 255> bytes{};
    const int n = GetString(reader, handle, 0, 0, bytes);
    *language = kUsbLangEnglishUs;
    if (n == LIBUSB_ERROR_PIPE)
        return UsbError::None;
    if (n < 0)
        return LibusbBackend::MapError(n);
    if (n >= 4 && bytes[1] == kUsbDescString)
        *language = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    return UsbError::None;
}

// A DFU-mode interface of a device with what its descriptors say (read from
// the system's copy, without a request to the device), and the indexes of the
// strings still to read.
struct Described {
    DfuInterfaceInfo info;
    std::vector<std::uint8_t> alternateStrings;
};

struct DeviceStrings {
    std::uint8_t product = 0;
    std::uint8_t serial = 0;
};

std::vector<Described> Describe(libusb_device* device, DeviceStrings* strings) {
    std::vector<Described> result;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != 0)
        return result;
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != 0 &&
        libusb_get_config_descriptor(device, 0, &raw) != 0)
        return result;
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    strings->product = dd.iProduct;
    strings->serial = dd.iSerialNumber;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        Described found;
        std::optional<DfuFunctionalDescriptor> functional;
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.bInterfaceClass != kDfuInterfaceClass ||
                alt.bInterfaceSubClass != kDfuInterfaceSubClass ||
                alt.bInterfaceProtocol != kDfuModeProtocol)
                continue;
            found.info.interfaceNumber = alt.bInterfaceNumber;
            found.info.alternates.push_back({alt.bAlternateSetting, {}});
            found.alternateStrings.push_back(alt.iInterface);
            if (!functional)
                functional = FindFunctional(alt.extra, alt.extra_length);
        }
        if (found.info.alternates.empty())
            continue;
        // Some devices put the functional descriptor after the configuration instead.
        if (!functional)
            functional = FindFunctional(config->extra, config->extra_length);
        if (functional)
            found.info.functional = *functional;
        found.info.path = PortPath(device, found.info.interfaceNumber);
        found.info.vendorId = dd.idVendor;
        found.info.productId = dd.idProduct;
        result.push_back(std::move(found));
    }
    return result;
}

// Reads the strings of every interface through `handle`, the language list
// once, each string once. False when one could not be read: the interfaces
// then carry the error and are read again at the next look.
bool ReadStrings(const StringReader& reader, libusb_device_handle* handle,
                 const DeviceStrings& strings, std::vector<Described>& interfaces) {
    UsbError failure = UsbError::None;
    auto read = [&](std::uint8_t index, std::uint16_t language) -> std::optional<std::string> {
        if (index == 0 || failure != UsbError::None)
            return std::nullopt;
        StringRead r = ReadDescriptor(reader, handle, index, language);
        failure = r.error;
        return r.text;
    };
    std::uint16_t language = kUsbLangEnglishUs;
    if (strings.product != 0 || strings.serial != 0 ||
        std::ranges::any_of(interfaces, [](const Described& d) {
            return std::ranges::any_of(d.alternateStrings, [](std::uint8_t i) { return i != 0; });
        }))
        failure = FirstLanguage(reader, handle, &language);
    const std::optional<std::string> product = read(strings.product, language);
    const std::string serial = read(strings.serial, language).value_or("");
    for (Described& d : interfaces) {
        d.info.description = product;
        d.info.serial = serial;
        for (std::size_t k = 0; k < d.alternateStrings.size(); ++k)
            d.info.alternates[k].name = read(d.alternateStrings[k], language).value_or("");
    }
    if (failure == UsbError::None)
        return true;
    for (Described& d : interfaces) {
        d.info.openFailure = failure;
        d.info.openError = "reading the device's strings: " + std::string(UsbErrorText(failure));
    }
    return false;
}

std::vector<DfuInterfaceInfo> InfosOf(std::vector<Described>& described) {
    std::vector<DfuInterfaceInfo> infos;
    for (Described& d : described)
        infos.push_back(std::move(d.info));
    return infos;
}

// An opened interface of one arrival. Once the arrival has ended it sends
// nothing more: every request answers Gone without reaching the handle.
class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(LibusbUseGate& gate, HandlePtr handle, DfuInterfaceInfo info,
                 std::shared_ptr<std::atomic<bool>> departed)
        : gate_(gate),
          handle_(std::move(handle)),
          info_(std::move(info)),
          departed_(std::move(departed)) {}
    ~LibusbDevice() override {
        if (!Departed()) {
            Using(gate_,
                  [&] { return libusb_release_interface(handle_.get(), info_.interfaceNumber); });
            return;
        }
        // The handle of a device that has gone is never closed: libusb 1.0.26
        // can abort the process in libusb_close for a handle whose device left
        // while it was in use (a lock of the handle it finds still taken). It
        // holds only memory and a file descriptor of a node that no longer
        // exists; both go with the process.
        DepartedHandles::Keep(std::move(handle_));
    }

    const DfuInterfaceInfo& Info() const override { return info_; }
    bool Departed() const override { return departed_ && departed_->load(); }

    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout timeout) override {
        if (received)
            *received = 0;
        if (!(setup.bmRequestType & LIBUSB_ENDPOINT_IN))
            return UsbError::InvalidParam;
        const int n = Transfer(setup, data.data(), data.size(), timeout);
        if (received)
            *received = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n < 0 ? Noted(n) : UsbError::None;
    }

    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout timeout) override {
        // libusb takes the direction from bmRequestType: an IN request would write here.
        if (setup.bmRequestType & LIBUSB_ENDPOINT_IN)
            return UsbError::InvalidParam;
        const int n =
            Transfer(setup, const_cast<unsigned char*>(data.data()), data.size(), timeout);
        return n < 0 ? Noted(n) : UsbError::None;
    }

    UsbError SetAltSetting(std::uint8_t alternate) override {
        if (Departed())
            return UsbError::Gone;
        const int rc = Using(gate_, [&] {
            return libusb_set_interface_alt_setting(handle_.get(), info_.interfaceNumber,
                                                    alternate);
        });
        return rc < 0 ? Noted(rc) : UsbError::None;
    }

private:
    int Transfer(const UsbSetup& setup, unsigned char* data, std::size_t length,
                 UsbTimeout timeout) {
        if (Departed())
            return LIBUSB_ERROR_NO_DEVICE;
        return Using(gate_, [&] {
            return libusb_control_transfer(
                handle_.get(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                data, static_cast<std::uint16_t>(length), static_cast<unsigned>(timeout.count()));
        });
    }

    // A device found gone ends its arrival for every handle of it at once.
    UsbError Noted(int rc) {
        const UsbError error = LibusbBackend::MapError(rc);
        if (error == UsbError::Gone && departed_)
            departed_->store(true);
        return error;
    }

    LibusbUseGate& gate_;
    HandlePtr handle_;
    DfuInterfaceInfo info_;
    std::shared_ptr<std::atomic<bool>> departed_;
};

}  // namespace

LibusbBackend::LibusbBackend() : gate_([this] { InterruptHotplugWait(); }) {}

LibusbBackend::~LibusbBackend() {
    for (auto& [device, arrival] : arrivals_)
        libusb_unref_device(device);
    arrivals_.clear();
    if (context_ && !DepartedHandles::KeepContextOf(context_))
        libusb_exit(context_);
}

libusb_context* LibusbBackend::Context() {
    std::lock_guard lock(mutex_);
    if (!initTried_) {
        initTried_ = true;
        if (libusb_init(&context_) != 0)
            context_ = nullptr;
        // Arrivals and removals wake discovery at once where the platform
        // reports them; elsewhere it enumerates periodically.
        if (context_ && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            auto onChange = [](libusb_context*, libusb_device* device, libusb_hotplug_event event,
                               void* self) -> int {
                auto* backend = static_cast<LibusbBackend*>(self);
                // The handles of a device that left send nothing more from now on.
                if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
                    backend->EndArrival(device);
                backend->changed_.store(true);
                return 0;  // stay registered
            };
            hotplug_ =
                libusb_hotplug_register_callback(
                    context_,
                    LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                    LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                    LIBUSB_HOTPLUG_MATCH_ANY, onChange, this, nullptr) == LIBUSB_SUCCESS;
        }
    }
    return context_;
}

bool LibusbBackend::HasHotplug() {
    Context();
    std::lock_guard lock(mutex_);
    return hotplug_;
}

bool LibusbBackend::WaitForHotplug(std::chrono::milliseconds timeout) {
    libusb_context* context = Context();
    if (!context || !HasHotplug())
        return false;
    if (changed_.exchange(false))
        return true;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    int completed = 0;
    Using(gate_,
          [&] { return libusb_handle_events_timeout_completed(context, &wait, &completed); });
    return changed_.exchange(false);
}

void LibusbBackend::InterruptHotplugWait() {
    // libusb keeps the interruption until events are next handled, so one that
    // comes before the wait still ends it.
    if (libusb_context* context = Context())
        libusb_interrupt_event_handler(context);
}

UsbError LibusbBackend::MapError(int libusbError) {
    switch (libusbError) {
        case LIBUSB_SUCCESS:
            return UsbError::None;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbError::Gone;
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbError::NoDevice;
        case LIBUSB_ERROR_ACCESS:
            return UsbError::Access;
        case LIBUSB_ERROR_PIPE:
            return UsbError::Stall;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbError::Timeout;
        case LIBUSB_ERROR_BUSY:
            return UsbError::Busy;
        case LIBUSB_ERROR_INVALID_PARAM:
            return UsbError::InvalidParam;
        default:
            return UsbError::Io;
    }
}

std::optional<LibusbBackend::Arrival> LibusbBackend::Arrived(libusb_device* device) {
    std::lock_guard lock(arrivalsMutex_);
    auto it = arrivals_.find(device);
    if (it == arrivals_.end() || it->second.departed->load())
        return std::nullopt;
    return it->second;
}

LibusbBackend::Arrival LibusbBackend::Remember(libusb_device* device,
                                               std::vector<DfuInterfaceInfo> interfaces) {
    std::lock_guard lock(arrivalsMutex_);
    auto it = arrivals_.find(device);
    if (it != arrivals_.end() && it->second.departed->load()) {
        // libusb kept the object of a device that left and came back: a new arrival.
        libusb_unref_device(it->first);
        arrivals_.erase(it);
        it = arrivals_.end();
    }
    if (it == arrivals_.end()) {
        // The reference keeps the address from being reused by a later arrival.
        libusb_ref_device(device);
        ++lastArrival_;
        for (DfuInterfaceInfo& info : interfaces)
            info.arrival = lastArrival_;
        it = arrivals_
                 .emplace(device, Arrival{std::move(interfaces),
                                          std::make_shared<std::atomic<bool>>(false)})
                 .first;
    }
    return it->second;
}

void LibusbBackend::ForgetAllBut(std::span<libusb_device* const> present) {
    const std::set<libusb_device*> kept(present.begin(), present.end());
    std::lock_guard lock(arrivalsMutex_);
    std::erase_if(slowStrings_, [&](libusb_device* d) { return !kept.contains(d); });
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
        if (kept.contains(it->first) && !it->second.departed->load()) {
            ++it;
            continue;
        }
        it->second.departed->store(true);
        libusb_unref_device(it->first);
        it = arrivals_.erase(it);
    }
}

bool LibusbBackend::SlowStrings(libusb_device* device) {
    std::lock_guard lock(arrivalsMutex_);
    return slowStrings_.contains(device);
}

void LibusbBackend::NoteSlowStrings(libusb_device* device) {
    std::lock_guard lock(arrivalsMutex_);
    slowStrings_.insert(device);
}

void LibusbBackend::EndArrival(libusb_device* device) {
    std::lock_guard lock(arrivalsMutex_);
    if (auto it = arrivals_.find(device); it != arrivals_.end())
        it->second.departed->store(true);
}

namespace {

// A device list, freed as a user of the gate (freeing may drop a device's last
// reference).
class DeviceList {
public:
    DeviceList(LibusbUseGate& gate, libusb_context* context) : gate_(gate) {
        count_ = Using(gate_, [&] { return libusb_get_device_list(context, &raw_); });
    }
    ~DeviceList() {
        if (raw_)
            Using(gate_, [&] {
                libusb_free_device_list(raw_, 1);
                return 0;
            });
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // libusb's error when the list could not be made, else 0.
    int Error() const { return count_ < 0 ? static_cast<int>(count_) : 0; }
    std::span<libusb_device* const> Devices() const {
        return {raw_, count_ < 0 ? 0 : static_cast<std::size_t>(count_)};
    }

private:
    LibusbUseGate& gate_;
    libusb_device** raw_ = nullptr;
    ssize_t count_ = 0;
};

}  // namespace

std::vector<DfuInterfaceInfo> LibusbBackend::Enumerate() {
    std::vector<DfuInterfaceInfo> result;
    libusb_context* context = Context();
    if (!context)
        return result;
    const DeviceList list(gate_, context);
    if (list.Error() != 0)
        return result;
    for (libusb_device* device : list.Devices()) {
        DeviceStrings strings;
        std::vector<Described> described = Using(gate_, [&] { return Describe(device, &strings); });
        if (described.empty())
            continue;
        std::optional<std::vector<DfuInterfaceInfo>> known;
        if (std::optional<Arrival> arrival = Arrived(device))
            known = std::move(arrival->interfaces);
        if (!known) {
            // A new arrival, or one whose strings could not all be read before.
            libusb_device_handle* handle = nullptr;
            if (const int rc = Using(gate_, [&] { return libusb_open(device, &handle); });
                rc != 0) {
                for (Described& d : described) {
                    d.info.openFailure = MapError(rc);
                    d.info.openError = UsbErrorText(d.info.openFailure);
                }
                known = InfosOf(described);
            } else {
                // Closed at the end of this block, when no call of this thread is in libusb.
                HandlePtr owner(handle, HandleCloser{&gate_});
                const StringReader reader{
                    gate_, SlowStrings(device) ? kSlowStringTimeoutMs : kStringTimeoutMs};
                const bool complete = ReadStrings(reader, handle, strings, described);
                known = InfosOf(described);
                if (complete)
                    known = Remember(device, std::move(*known)).interfaces;
                else if (!known->empty() && known->front().openFailure == UsbError::Timeout)
                    NoteSlowStrings(device);
                else if (!known->empty() && known->front().openFailure == UsbError::Gone)
                    DepartedHandles::Keep(std::move(owner));  // as in ~LibusbDevice
            }
        }
        result.insert(result.end(), std::make_move_iterator(known->begin()),
                      std::make_move_iterator(known->end()));
    }
    ForgetAllBut(list.Devices());
    return result;
}

UsbError LibusbBackend::Open(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    libusb_context* context = Context();
    if (!context)
        return UsbError::NoDevice;
    const DeviceList list(gate_, context);
    if (list.Error() != 0)
        return MapError(list.Error());
    for (libusb_device* candidate : list.Devices()) {
        // The port alone tells the device: nothing is asked of any other one.
        DeviceStrings strings;
        std::vector<Described> described =
            Using(gate_, [&] { return Describe(candidate, &strings); });
        const auto at = std::ranges::find_if(
            described, [&](const Described& d) { return SameDevicePath(d.info.path, path); });
        if (at == described.end())
            continue;
        libusb_device_handle* handle = nullptr;
        if (int rc = Using(gate_, [&] { return libusb_open(candidate, &handle); }); rc != 0)
            return MapError(rc);
        HandlePtr owner(handle, HandleCloser{&gate_});
        DfuInterfaceInfo info;
        std::shared_ptr<std::atomic<bool>> departed;
        if (std::optional<Arrival> known = Arrived(candidate)) {
            const auto same = std::ranges::find_if(
                known->interfaces,
                [&](const DfuInterfaceInfo& k) { return SameDevicePath(k.path, path); });
            if (same != known->interfaces.end()) {
                info = *same;
                departed = known->departed;
            }
        }
        if (info.path.empty()) {
            // Opened before any enumeration saw it: its arrival is read now.
            const bool complete =
                ReadStrings(StringReader{gate_, SlowStrings(candidate) ? kSlowStringTimeoutMs
                                                                       : kStringTimeoutMs},
                            handle, strings, described);
            std::vector<DfuInterfaceInfo> infos = InfosOf(described);
            const auto index = static_cast<std::size_t>(at - described.begin());
            // Without its memory layouts no operation could use it.
            if (!complete) {
                if (infos[index].openFailure == UsbError::Gone)
                    DepartedHandles::Keep(std::move(owner));  // as in ~LibusbDevice
                return infos[index].openFailure;
            }
            Arrival arrival = Remember(candidate, std::move(infos));
            info = arrival.interfaces[index];
            departed = arrival.departed;
        }
        const int claimed = Using(gate_, [&] {
            libusb_set_auto_detach_kernel_driver(handle, 1);
            return libusb_claim_interface(handle, info.interfaceNumber);
        });
        if (claimed != 0)
            return MapError(claimed);
        *device = std::make_unique<LibusbDevice>(gate_, std::move(owner), std::move(info),
                                                 std::move(departed));
        return UsbError::None;
    }
    return UsbError::NoDevice;
}

}  // namespace velmar

#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <array>
#include <string>

#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

struct DeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
struct HandleCloser {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleCloser>;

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

std::optional<std::string> ReadString(libusb_device_handle* handle, std::uint8_t index) {
    if (index == 0)
        return std::nullopt;
    std::array<unsigned char, 256> text{};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text.data(), text.size());
    if (n < 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

// A DFU-mode interface of `device` with what can be read without opening it,
// the string indexes, and then the strings when the device opens.
struct Found {
    DfuInterfaceInfo info;
    libusb_device* device = nullptr;
};

std::vector<Found> Describe(libusb_device* device) {
    std::vector<Found> result;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != 0)
        return result;
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != 0 &&
        libusb_get_config_descriptor(device, 0, &raw) != 0)
        return result;
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        Found found;
        std::vector<std::uint8_t> stringIndexes;
        std::optional<DfuFunctionalDescriptor> functional;
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.bInterfaceClass != kDfuInterfaceClass ||
                alt.bInterfaceSubClass != kDfuInterfaceSubClass ||
                alt.bInterfaceProtocol != kDfuModeProtocol)
                continue;
            found.info.interfaceNumber = alt.bInterfaceNumber;
            found.info.alternates.push_back({alt.bAlternateSetting, {}});
            stringIndexes.push_back(alt.iInterface);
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
        found.device = device;
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc == 0) {
            HandlePtr owner(handle);
            found.info.description = ReadString(handle, dd.iProduct);
            found.info.serial = ReadString(handle, dd.iSerialNumber).value_or("");
            for (std::size_t k = 0; k < stringIndexes.size(); ++k)
                found.info.alternates[k].name = ReadString(handle, stringIndexes[k]).value_or("");
        } else {
            found.info.openFailure = LibusbBackend::MapError(rc);
            found.info.openError = UsbErrorText(found.info.openFailure);
        }
        result.push_back(std::move(found));
    }
    return result;
}

class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(HandlePtr handle, DfuInterfaceInfo info)
        : handle_(std::move(handle)), info_(std::move(info)) {}
    ~LibusbDevice() override { libusb_release_interface(handle_.get(), info_.interfaceNumber); }

    const DfuInterfaceInfo& Info() const override { return info_; }

    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout timeout) override {
        if (received)
            *received = 0;
        if (!(setup.bmRequestType & LIBUSB_ENDPOINT_IN))
            return UsbError::InvalidParam;
        const int n = libusb_control_transfer(handle_.get(), setup.bmRequestType, setup.bRequest,
                                              setup.wValue, setup.wIndex, data.data(),
                                              static_cast<std::uint16_t>(data.size()),
                                              static_cast<unsigned>(timeout.count()));
        if (received)
            *received = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n < 0 ? LibusbBackend::MapError(n) : UsbError::None;
    }

    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout timeout) override {
        // libusb takes the direction from bmRequestType: an IN request would write here.
        if (setup.bmRequestType & LIBUSB_ENDPOINT_IN)
            return UsbError::InvalidParam;
        const int n = libusb_control_transfer(
            handle_.get(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
            const_cast<unsigned char*>(data.data()), static_cast<std::uint16_t>(data.size()),
            static_cast<unsigned>(timeout.count()));
        return n < 0 ? LibusbBackend::MapError(n) : UsbError::None;
    }

    UsbError SetAltSetting(std::uint8_t alternate) override {
        const int rc =
            libusb_set_interface_alt_setting(handle_.get(), info_.interfaceNumber, alternate);
        return rc < 0 ? LibusbBackend::MapError(rc) : UsbError::None;
    }

private:
    HandlePtr handle_;
    DfuInterfaceInfo info_;
};

}  // namespace

LibusbBackend::LibusbBackend() = default;

LibusbBackend::~LibusbBackend() {
    if (context_)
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
            auto onChange = [](libusb_context*, libusb_device*, libusb_hotplug_event,
                               void* self) -> int {
                static_cast<LibusbBackend*>(self)->changed_.store(true);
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
    libusb_handle_events_timeout_completed(context, &wait, &completed);
    return changed_.exchange(false);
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

std::vector<DfuInterfaceInfo> LibusbBackend::Enumerate() {
    std::vector<DfuInterfaceInfo> result;
    libusb_context* context = Context();
    if (!context)
        return result;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0)
        return result;
    std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw);
    for (ssize_t i = 0; i < count; ++i)
        for (Found& f : Describe(raw[i]))
            result.push_back(std::move(f.info));
    return result;
}

UsbError LibusbBackend::Open(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    libusb_context* context = Context();
    if (!context)
        return UsbError::NoDevice;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0)
        return MapError(static_cast<int>(count));
    std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        for (Found& f : Describe(raw[i])) {
            if (!SameDevicePath(f.info.path, path))
                continue;
            libusb_device_handle* handle = nullptr;
            if (int rc = libusb_open(f.device, &handle); rc != 0)
                return MapError(rc);
            HandlePtr owner(handle);
            libusb_set_auto_detach_kernel_driver(handle, 1);
            if (int rc = libusb_claim_interface(handle, f.info.interfaceNumber); rc != 0)
                return MapError(rc);
            *device = std::make_unique<LibusbDevice>(std::move(owner), std::move(f.info));
            return UsbError::None;
        }
    }
    return UsbError::NoDevice;
}

}  // namespace velmar

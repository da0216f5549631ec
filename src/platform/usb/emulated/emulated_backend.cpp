/*
 * Plays the host side of the emulated bus. Enumerate and Open read a device's descriptors through
 * the same Control call that later carries a handle's transfers, and build a DfuInterfaceInfo from
 * them. Open wraps the result in an EmulatedUsbDevice tied to the connection number read at that
 * moment; once the device has moved on to another number, transfers through the handle end in
 * UsbError::Gone. mutex_ guards the entry list, while Control takes the device's own lock, so open
 * handles work without the backend's.
 */
#include "platform/usb/emulated/emulated_backend.h"

#include <array>

#include "platform/byte_cursor.h"
#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

// The handle that Open gives out. It shares ownership of the device, so the device lives on while
// a handle is open, even after the backend is gone.
class EmulatedUsbDevice : public UsbDevice {
public:
    EmulatedUsbDevice(std::shared_ptr<Velmar210Device> device, std::uint64_t connection,
                      DfuInterfaceInfo info)
        : device_(std::move(device)), connection_(connection), info_(std::move(info)) {}

    const DfuInterfaceInfo& Info() const override { return info_; }
    // Unplugged, plugged in again or reset: this connection has ended.
    bool Departed() const override { return device_->Connection() != connection_; }

    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout) override {
        if (received)
            *received = 0;
        if (!UsbRequestType::IsIn(setup.bmRequestType) || data.size() > kUsbMaxControlData)
            return UsbError::InvalidParam;
        // A local count, because the caller may pass received as null while the device writes its
        // answer's length through the pointer it gets.
        std::size_t length = 0;
        const UsbError error = device_->Control(connection_, setup, data, &length);
        if (received)
            *received = length;
        return error;
    }

    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout) override {
        // The direction check matters here: a device-to-host request would write its byte count
        // through the null length passed below.
        if (UsbRequestType::IsIn(setup.bmRequestType) || data.size() > kUsbMaxControlData)
            return UsbError::InvalidParam;
        // The model reads, never writes, the data of a host-to-device transfer.
        std::span<std::uint8_t> bytes(const_cast<std::uint8_t*>(data.data()), data.size());
        return device_->Control(connection_, setup, bytes, nullptr);
    }

    UsbError SetAltSetting(std::uint8_t alternate) override {
        // wValue carries the alternate setting and wIndex the interface; the device checks both
        // before it switches memories.
        const UsbSetup setup{
            UsbRequestType::Of(false, UsbRequestType::kStandard, UsbRequestType::kToInterface),
            kUsbReqSetInterface, alternate, info_.interfaceNumber};
        return device_->Control(connection_, setup, {}, nullptr);
    }

private:
    std::shared_ptr<Velmar210Device> device_;
    std::uint64_t connection_;
    DfuInterfaceInfo info_;
};

std::optional<std::vector<std::uint8_t>> GetDescriptor(Velmar210Device& device,
                                                       std::uint64_t connection, std::uint8_t type,
                                                       std::uint8_t index, std::uint16_t language,
                                                       std::size_t maxLength) {
    std::vector<std::uint8_t> buffer(maxLength);
    std::size_t length = 0;
    const UsbSetup setup{
        UsbRequestType::Of(true, UsbRequestType::kStandard, UsbRequestType::kToDevice),
        kUsbReqGetDescriptor, UsbDescriptorChoice{type, index}.Value(), language};
    if (device.Control(connection, setup, buffer, &length) != UsbError::None)
        return std::nullopt;
    // The device may answer with fewer bytes than asked for. Cutting the buffer keeps its zero
    // padding from being decoded as descriptor data.
    buffer.resize(length);
    return buffer;
}

// A descriptor of a fixed layout, asked for at its own length.
template <typename Layout>
std::optional<Layout> GetLayout(Velmar210Device& device, std::uint64_t connection) {
    const auto bytes = GetDescriptor(device, connection, Layout::kType, 0, 0, Layout::kSize);
    return bytes ? DecodeLayout<Layout>(*bytes) : std::nullopt;
}

std::optional<std::string> GetString(Velmar210Device& device, std::uint64_t connection,
                                     std::uint8_t index) {
    // Index 0 in a descriptor means that there is no string; asking for it would return the
    // language list.
    if (index == 0)
        return std::nullopt;
    // 255 is the longest a descriptor can be, as its bLength is a single byte.
    auto bytes = GetDescriptor(device, connection, kUsbDescString, index, kUsbLangEnglishUs, 255);
    return bytes ? DecodeStringDescriptor(*bytes) : std::nullopt;
}

}  // namespace

std::optional<DfuInterfaceInfo> DescribeEmulatedDevice(Velmar210Device& device,
                                                       std::uint64_t connection,
                                                       const std::string& path) {
    const auto deviceDesc = GetLayout<UsbDeviceDescriptor>(device, connection);
    if (!deviceDesc)
        return std::nullopt;
    // The configuration descriptor alone first for wTotalLength, then with all
    // that follows it.
    const auto header = GetLayout<UsbConfigDescriptor>(device, connection);
    if (!header)
        return std::nullopt;
    auto config = GetDescriptor(device, connection, kUsbDescConfig, 0, 0, header->wTotalLength);
    if (!config)
        return std::nullopt;
    auto interfaces = ParseDfuInterfaces(*config);
    // Only the first DFU interface is described, and its functional descriptor is dereferenced
    // below.
    if (interfaces.empty() || !interfaces.front().functional)
        return std::nullopt;
    const ParsedDfuInterface& parsed = interfaces.front();
    DfuInterfaceInfo info;
    info.path = path;
    // The emulated bus gives each plug-in (and each reset) a connection of its own.
    info.arrival = connection;
    info.vendorId = deviceDesc->idVendor;
    info.productId = deviceDesc->idProduct;
    info.description = GetString(device, connection, deviceDesc->iProduct);
    info.serial = GetString(device, connection, deviceDesc->iSerialNumber).value_or("");
    info.interfaceNumber = parsed.interfaceNumber;
    info.functional = *parsed.functional;
    for (const ParsedDfuAlternate& alt : parsed.alternates)
        info.alternates.push_back(
            {alt.alternate, GetString(device, connection, alt.iInterface).value_or("")});
    return info;
}

std::string EmulatedUsbBackend::Add(std::shared_ptr<Velmar210Device> device) {
    std::lock_guard lock(mutex_);
    // Entries are never removed, so the count gives each device a path of its own: the third one
    // added becomes emu:velmar210:3.
    std::string path = "emu:velmar210:" + std::to_string(entries_.size() + 1);
    entries_.push_back({path, std::move(device)});
    return path;
}

std::vector<DfuInterfaceInfo> EmulatedUsbBackend::Enumerate() {
    std::lock_guard lock(mutex_);
    std::vector<DfuInterfaceInfo> result;
    for (const Entry& e : entries_) {
        // An unplugged device answers Gone and is left out of the list.
        if (auto info = DescribeEmulatedDevice(*e.device, e.device->Connection(), e.path))
            result.push_back(std::move(*info));
    }
    return result;
}

// Writes *device only on success. An unknown path and a device that cannot be described both give
// NoDevice.
UsbError EmulatedUsbBackend::Open(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        if (!SameDevicePath(e.path, path))
            continue;
        // Read once for both the description and the handle, so that the handle cannot belong to a
        // later connection than the one described.
        const std::uint64_t connection = e.device->Connection();
        auto info = DescribeEmulatedDevice(*e.device, connection, e.path);
        if (!info)
            return UsbError::NoDevice;
        *device = std::make_unique<EmulatedUsbDevice>(e.device, connection, std::move(*info));
        return UsbError::None;
    }
    return UsbError::NoDevice;
}

}  // namespace velmar

#include "platform/usb/emulated/emulated_backend.h"

#include <array>

#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

class EmulatedUsbDevice : public UsbDevice {
public:
    EmulatedUsbDevice(std::shared_ptr<Velmar210Device> device, std::uint64_t connection,
                      DfuInterfaceInfo info)
        : device_(std::move(device)), connection_(connection), info_(std::move(info)) {}

    const DfuInterfaceInfo& Info() const override { return info_; }

    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout) override {
        if (received)
            *received = 0;
        if (!(setup.bmRequestType & 0x80))
            return UsbError::InvalidParam;
        std::size_t length = 0;
        const UsbError error = device_->Control(connection_, setup, data, &length);
        if (received)
            *received = length;
        return error;
    }

    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout) override {
        if (setup.bmRequestType & 0x80)
            return UsbError::InvalidParam;
        // The model reads, never writes, the data of a host-to-device transfer.
        std::span<std::uint8_t> bytes(const_cast<std::uint8_t*>(data.data()), data.size());
        return device_->Control(connection_, setup, bytes, nullptr);
    }

    UsbError SetAltSetting(std::uint8_t alternate) override {
        return device_->Control(connection_,
                                {0x01, kUsbReqSetInterface, alternate, info_.interfaceNumber}, {},
                                nullptr);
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
    const UsbSetup setup{0x80, kUsbReqGetDescriptor, static_cast<std::uint16_t>(type << 8 | index),
                         language};
    if (device.Control(connection, setup, buffer, &length) != UsbError::None)
        return std::nullopt;
    buffer.resize(length);
    return buffer;
}

std::optional<std::string> GetString(Velmar210Device& device, std::uint64_t connection,
                                     std::uint8_t index) {
    if (index == 0)
        return std::nullopt;
    auto bytes = GetDescriptor(device, connection, kUsbDescString, index, kUsbLangEnglishUs, 255);
    return bytes ? DecodeStringDescriptor(*bytes) : std::nullopt;
}

}  // namespace

std::optional<DfuInterfaceInfo> DescribeEmulatedDevice(Velmar210Device& device,
                                                       std::uint64_t connection,
                                                       const std::string& path) {
    auto deviceDesc = GetDescriptor(device, connection, kUsbDescDevice, 0, 0, 18);
    if (!deviceDesc || deviceDesc->size() < 18)
        return std::nullopt;
    // The 9-byte header first for wTotalLength, then the whole configuration.
    auto header = GetDescriptor(device, connection, kUsbDescConfig, 0, 0, 9);
    if (!header || header->size() < 9)
        return std::nullopt;
    const std::size_t total = (*header)[2] | ((*header)[3] << 8);
    auto config = GetDescriptor(device, connection, kUsbDescConfig, 0, 0, total);
    if (!config)
        return std::nullopt;
    auto interfaces = ParseDfuInterfaces(*config);
    if (interfaces.empty() || !interfaces.front().functional)
        return std::nullopt;
    const ParsedDfuInterface& parsed = interfaces.front();
    DfuInterfaceInfo info;
    info.path = path;
    info.vendorId = static_cast<std::uint16_t>((*deviceDesc)[8] | ((*deviceDesc)[9] << 8));
    info.productId = static_cast<std::uint16_t>((*deviceDesc)[10] | ((*deviceDesc)[11] << 8));
    info.description = GetString(device, connection, (*deviceDesc)[15]);
    info.serial = GetString(device, connection, (*deviceDesc)[16]).value_or("");
    info.interfaceNumber = parsed.interfaceNumber;
    info.functional = *parsed.functional;
    for (const ParsedDfuAlternate& alt : parsed.alternates)
        info.alternates.push_back(
            {alt.alternate, GetString(device, connection, alt.iInterface).value_or("")});
    return info;
}

std::string EmulatedUsbBackend::Add(std::shared_ptr<Velmar210Device> device) {
    std::lock_guard lock(mutex_);
    std::string path = "emu:velmar210:" + std::to_string(entries_.size() + 1);
    entries_.push_back({path, std::move(device)});
    return path;
}

std::vector<DfuInterfaceInfo> EmulatedUsbBackend::Enumerate() {
    std::lock_guard lock(mutex_);
    std::vector<DfuInterfaceInfo> result;
    for (const Entry& e : entries_) {
        if (auto info = DescribeEmulatedDevice(*e.device, e.device->Connection(), e.path))
            result.push_back(std::move(*info));
    }
    return result;
}

UsbError EmulatedUsbBackend::Open(std::string_view path, std::unique_ptr<UsbDevice>* device) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        if (!SameDevicePath(e.path, path))
            continue;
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

#pragma once
// The standard USB layouts as far as DFU discovery needs them (USB 2.0 chapter
// 9): the setup packet, the device, configuration and interface descriptors,
// each declared once for the side that writes it (the emulated device) and the
// side that reads it; a reader for configuration descriptors that finds DFU-mode
// interfaces; string descriptors both ways.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/dfu_class.h"
#include "platform/usb/usb_backend.h"

namespace velmar {

// Descriptor types (USB 2.0 table 9-5).
inline constexpr std::uint8_t kUsbDescDevice = 0x01;
inline constexpr std::uint8_t kUsbDescConfig = 0x02;
inline constexpr std::uint8_t kUsbDescString = 0x03;
inline constexpr std::uint8_t kUsbDescInterface = 0x04;

// Standard requests (USB 2.0 section 9.4).
inline constexpr std::uint8_t kUsbReqGetStatus = 0x00;
inline constexpr std::uint8_t kUsbReqGetDescriptor = 0x06;
inline constexpr std::uint8_t kUsbReqGetConfiguration = 0x08;
inline constexpr std::uint8_t kUsbReqSetConfiguration = 0x09;
inline constexpr std::uint8_t kUsbReqSetInterface = 0x0B;
inline constexpr std::uint16_t kUsbLangEnglishUs = 0x0409;

// The parts of bmRequestType (USB 2.0 table 9-2).
struct UsbRequestType {
    static constexpr std::uint8_t kDeviceToHost = 0x80;
    static constexpr std::uint8_t kStandard = 0, kClass = 1;        // the type
    static constexpr std::uint8_t kToDevice = 0, kToInterface = 1;  // the recipient

    static constexpr std::uint8_t Of(bool in, std::uint8_t type, std::uint8_t recipient) {
        return static_cast<std::uint8_t>((in ? kDeviceToHost : 0) | type << 5 | recipient);
    }
    static constexpr bool IsIn(std::uint8_t bmRequestType) {
        return (bmRequestType & kDeviceToHost) != 0;
    }
    static constexpr std::uint8_t Type(std::uint8_t bmRequestType) {
        return (bmRequestType >> 5) & 3;
    }
    static constexpr std::uint8_t Recipient(std::uint8_t bmRequestType) {
        return bmRequestType & 0x1F;
    }
};

// GET_DESCRIPTOR's wValue: the descriptor type in the high byte, its index in
// the low one (USB 2.0 section 9.4.3).
struct UsbDescriptorChoice {
    std::uint8_t type = 0;
    std::uint8_t index = 0;

    static constexpr UsbDescriptorChoice Of(std::uint16_t wValue) {
        return {static_cast<std::uint8_t>(wValue >> 8), static_cast<std::uint8_t>(wValue & 0xFF)};
    }
    constexpr std::uint16_t Value() const { return static_cast<std::uint16_t>(type << 8 | index); }
};

// The 8-byte setup packet of a control transfer (USB 2.0 section 9.3).
struct UsbSetupPacket {
    static constexpr std::size_t kSize = 8;

    UsbSetup setup;
    std::uint16_t wLength = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.setup.bmRequestType) && c.Field(self.setup.bRequest) &&
               c.Field(self.setup.wValue) && c.Field(self.setup.wIndex) && c.Field(self.wLength);
    }
};

// Device descriptor (USB 2.0 section 9.6.1).
struct UsbDeviceDescriptor {
    static constexpr std::uint8_t kType = kUsbDescDevice;
    static constexpr std::size_t kSize = 18;

    std::uint8_t bLength = kSize;
    std::uint8_t bDescriptorType = kType;
    std::uint16_t bcdUSB = 0;
    std::uint8_t bDeviceClass = 0;
    std::uint8_t bDeviceSubClass = 0;
    std::uint8_t bDeviceProtocol = 0;
    std::uint8_t bMaxPacketSize0 = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t bNumConfigurations = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.bLength) && c.Field(self.bDescriptorType) && c.Field(self.bcdUSB) &&
               c.Field(self.bDeviceClass) && c.Field(self.bDeviceSubClass) &&
               c.Field(self.bDeviceProtocol) && c.Field(self.bMaxPacketSize0) &&
               c.Field(self.idVendor) && c.Field(self.idProduct) && c.Field(self.bcdDevice) &&
               c.Field(self.iManufacturer) && c.Field(self.iProduct) &&
               c.Field(self.iSerialNumber) && c.Field(self.bNumConfigurations);
    }
};

// Configuration descriptor (USB 2.0 section 9.6.3); wTotalLength counts the
// interface and class descriptors that follow it too.
struct UsbConfigDescriptor {
    static constexpr std::uint8_t kType = kUsbDescConfig;
    static constexpr std::size_t kSize = 9;
    static constexpr std::uint8_t kAttributesBase = 0x80;  // bit 7 is reserved, set to one

    std::uint8_t bLength = kSize;
    std::uint8_t bDescriptorType = kType;
    std::uint16_t wTotalLength = kSize;
    std::uint8_t bNumInterfaces = 0;
    std::uint8_t bConfigurationValue = 0;
    std::uint8_t iConfiguration = 0;
    std::uint8_t bmAttributes = kAttributesBase;
    std::uint8_t bMaxPower = 0;  // in units of 2 mA

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.bLength) && c.Field(self.bDescriptorType) &&
               c.Field(self.wTotalLength) && c.Field(self.bNumInterfaces) &&
               c.Field(self.bConfigurationValue) && c.Field(self.iConfiguration) &&
               c.Field(self.bmAttributes) && c.Field(self.bMaxPower);
    }
};

// Interface descriptor (USB 2.0 section 9.6.5): one alternate setting.
struct UsbInterfaceDescriptor {
    static constexpr std::uint8_t kType = kUsbDescInterface;
    static constexpr std::size_t kSize = 9;

    std::uint8_t bLength = kSize;
    std::uint8_t bDescriptorType = kType;
    std::uint8_t bInterfaceNumber = 0;
    std::uint8_t bAlternateSetting = 0;
    std::uint8_t bNumEndpoints = 0;
    std::uint8_t bInterfaceClass = 0;
    std::uint8_t bInterfaceSubClass = 0;
    std::uint8_t bInterfaceProtocol = 0;
    std::uint8_t iInterface = 0;

    bool IsDfuMode() const {
        return bInterfaceClass == kDfuInterfaceClass &&
               bInterfaceSubClass == kDfuInterfaceSubClass &&
               bInterfaceProtocol == kDfuModeProtocol;
    }

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.bLength) && c.Field(self.bDescriptorType) &&
               c.Field(self.bInterfaceNumber) && c.Field(self.bAlternateSetting) &&
               c.Field(self.bNumEndpoints) && c.Field(self.bInterfaceClass) &&
               c.Field(self.bInterfaceSubClass) && c.Field(self.bInterfaceProtocol) &&
               c.Field(self.iInterface);
    }
};

struct ParsedDfuAlternate {
    std::uint8_t alternate = 0;
    std::uint8_t iInterface = 0;
};

struct ParsedDfuInterface {
    std::uint8_t interfaceNumber = 0;
    std::vector<ParsedDfuAlternate> alternates;
    std::optional<DfuFunctionalDescriptor> functional;
};

// The DFU-mode interfaces of a configuration descriptor (with everything that
// follows it). A descriptor whose length runs past the buffer, or is shorter
// than two bytes, ends the walk: what came before it is kept.
std::vector<ParsedDfuInterface> ParseDfuInterfaces(std::span<const std::uint8_t> config);

// String descriptor from text (one UTF-16 code unit per byte, so ASCII only).
std::vector<std::uint8_t> EncodeStringDescriptor(std::string_view text);
// Text of a string descriptor; characters beyond ASCII become '?'.
std::optional<std::string> DecodeStringDescriptor(std::span<const std::uint8_t> bytes);
// String descriptor 0: the languages the device's strings come in.
std::vector<std::uint8_t> EncodeLanguageDescriptor(std::initializer_list<std::uint16_t> languages);

}  // namespace velmar

#pragma once
// Standard USB descriptors as far as DFU discovery needs them (USB 2.0 chapter 9):
// a reader for configuration descriptors that finds DFU-mode interfaces, and
// string descriptors both ways.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/dfu_class.h"

namespace velmar {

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

}  // namespace velmar

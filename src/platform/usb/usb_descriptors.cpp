/*
 * Extracts the DFU-mode interfaces from raw configuration descriptor bytes and converts string
 * descriptors to and from text. Parsing is one forward pass that stops at the first malformed
 * length and returns what it has gathered so far. Alternate settings keep only the index of their
 * string, not its text.
 */
#include "platform/usb/usb_descriptors.h"

#include <algorithm>

#include "platform/byte_cursor.h"

namespace velmar {

std::vector<ParsedDfuInterface> ParseDfuInterfaces(std::span<const std::uint8_t> config) {
    std::vector<ParsedDfuInterface> result;
    bool inDfuInterface = false;
    ByteReader in(config);
    while (in.remaining() >= 2) {
        // Every descriptor starts with its length and type.
        ByteReader header = in;
        // The length counts these two bytes too, so they are read through a copy and `in` stays at
        // the descriptor's start. A length below 2 ends the walk, since 0 would never advance it.
        std::uint8_t length = 0;
        std::uint8_t type = 0;
        header.ReadU8(length);
        header.ReadU8(type);
        std::span<const std::uint8_t> desc;
        if (length < 2 || !in.ReadBytes(length, desc))
            break;
        if (type == kUsbDescInterface) {
            inDfuInterface = false;
            const auto alt = DecodeLayout<UsbInterfaceDescriptor>(desc);
            if (!alt || !alt->IsDfuMode())
                continue;
            inDfuInterface = true;
            // Consecutive alternate settings of one interface share an entry: interface 0 with
            // alternates 0 and 1 gives one result holding two.
            if (result.empty() || result.back().interfaceNumber != alt->bInterfaceNumber)
                result.push_back({alt->bInterfaceNumber, {}, std::nullopt});
            result.back().alternates.push_back({alt->bAlternateSetting, alt->iInterface});
        } else if (type == DfuFunctionalDescriptor::kType && inDfuInterface) {
            // Once set, it is not replaced by a later functional descriptor of the same interface.
            if (!result.back().functional)
                result.back().functional = DfuFunctionalDescriptor::Decode(desc);
        }
    }
    return result;
}

std::vector<std::uint8_t> EncodeStringDescriptor(std::string_view text) {
    // bLength is one byte: at most 126 characters fit.
    const std::size_t chars = std::min<std::size_t>(text.size(), 126);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 + 2 * chars);
    ByteWriter out(bytes);
    // "DFU" gives 8; 126 characters give 254, while 127 would wrap to 0.
    out.WriteU8(static_cast<std::uint8_t>(2 + 2 * chars));
    out.WriteU8(kUsbDescString);
    for (std::size_t i = 0; i < chars; ++i)
        out.WriteU16(static_cast<std::uint8_t>(text[i]));
    return bytes;
}

std::optional<std::string> DecodeStringDescriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[1] != kUsbDescString || bytes[0] < 2)
        return std::nullopt;
    // The text is what bLength covers of what arrived, in whole code units.
    ByteReader in(bytes.first(std::min<std::size_t>(bytes[0], bytes.size())).subspan(2));
    std::string text;
    // Units outside ASCII become '?', so a surrogate pair yields two. With bLength 8 but 5 bytes
    // received, one character results and the odd byte is dropped.
    for (std::uint16_t unit = 0; in.ReadU16(unit);)
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return text;
}

std::vector<std::uint8_t> EncodeLanguageDescriptor(std::initializer_list<std::uint16_t> languages) {
    std::vector<std::uint8_t> bytes;
    ByteWriter out(bytes);
    // One language gives 4: the header and a 16-bit identifier.
    out.WriteU8(static_cast<std::uint8_t>(2 + 2 * languages.size()));
    out.WriteU8(kUsbDescString);
    for (std::uint16_t language : languages)
        out.WriteU16(language);
    return bytes;
}

}  // namespace velmar

#include "platform/usb/usb_descriptors.h"

#include <algorithm>

namespace velmar {

std::vector<ParsedDfuInterface> ParseDfuInterfaces(std::span<const std::uint8_t> config) {
    std::vector<ParsedDfuInterface> result;
    bool inDfuInterface = false;
    std::size_t offset = 0;
    while (config.size() - offset >= 2) {
        const std::size_t length = config[offset];
        const std::uint8_t type = config[offset + 1];
        if (length < 2 || length > config.size() - offset)
            break;
        const auto desc = config.subspan(offset, length);
        offset += length;
        if (type == kUsbDescInterface) {
            inDfuInterface = false;
            if (length < 9)
                continue;
            const std::uint8_t number = desc[2];
            const std::uint8_t alternate = desc[3];
            if (desc[5] != kDfuInterfaceClass || desc[6] != kDfuInterfaceSubClass ||
                desc[7] != kDfuModeProtocol)
                continue;
            inDfuInterface = true;
            if (result.empty() || result.back().interfaceNumber != number)
                result.push_back({number, {}, std::nullopt});
            result.back().alternates.push_back({alternate, desc[8]});
        } else if (type == DfuFunctionalDescriptor::kType && inDfuInterface) {
            if (!result.back().functional)
                result.back().functional = DfuFunctionalDescriptor::Decode(desc);
        }
    }
    return result;
}

std::vector<std::uint8_t> EncodeStringDescriptor(std::string_view text) {
    // bLength is one byte: at most 126 characters fit.
    const std::size_t chars = std::min<std::size_t>(text.size(), 126);
    std::vector<std::uint8_t> out;
    out.reserve(2 + 2 * chars);
    out.push_back(static_cast<std::uint8_t>(2 + 2 * chars));
    out.push_back(kUsbDescString);
    for (std::size_t i = 0; i < chars; ++i) {
        out.push_back(static_cast<std::uint8_t>(text[i]));
        out.push_back(0);
    }
    return out;
}

std::optional<std::string> DecodeStringDescriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[1] != kUsbDescString || bytes[0] < 2)
        return std::nullopt;
    const std::size_t length = std::min<std::size_t>(bytes[0], bytes.size());
    std::string text;
    for (std::size_t i = 2; i + 1 < length; i += 2) {
        const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

}  // namespace velmar

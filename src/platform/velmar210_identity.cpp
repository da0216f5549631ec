/*
 * Builds and reads the fixed-layout identity block: Encode lays the two texts into their fields,
 * and Decode takes them out again through TextAt, which gives an empty text when the block ends
 * early.
 */
#include "platform/velmar210_identity.h"

#include <algorithm>

namespace velmar {
namespace {

// The bytes from `offset` up to the first zero byte or the end.
std::span<const std::uint8_t> TextAt(std::span<const std::uint8_t> block, std::size_t offset) {
    if (offset >= block.size())
        return {};
    const auto text = block.subspan(offset);
    return text.first(static_cast<std::size_t>(
        std::find(text.begin(), text.end(), std::uint8_t{0}) - text.begin()));
}

}  // namespace

std::array<std::uint8_t, Velmar210Identity::kSize> Velmar210Identity::Encode() const {
    std::array<std::uint8_t, kSize> block;
    block.fill(0xFF);
    // Zeros cover bytes 0 to 9 before the serial is copied over them, so the serial "AB" leaves
    // zeros in bytes 2 to 9.
    std::fill_n(block.begin(), kModelOffset, std::uint8_t{0});
    std::copy_n(serial.begin(), std::min(kSerialLength, serial.size()),
                block.begin() + kSerialOffset);
    std::copy_n(model.begin(), std::min(kModelLength, model.size()), block.begin() + kModelOffset);
    return block;
}

Velmar210Identity Velmar210Identity::Decode(std::span<const std::uint8_t> block) {
    Velmar210Identity identity;
    const auto serial = TextAt(block, kSerialOffset);
    // TextAt runs on to the end of a block without zero bytes, so this cut keeps later bytes out
    // of the serial.
    const auto kept = serial.first(std::min(kSerialLength, serial.size()));
    identity.serial.assign(kept.begin(), kept.end());
    for (std::uint8_t c : TextAt(block, kModelOffset))
        if (c != 0xFF)
            identity.model.push_back(static_cast<char>(c));
    return identity;
}

}  // namespace velmar

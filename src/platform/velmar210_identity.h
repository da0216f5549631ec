#pragma once
// The identity block of the Velmar210 (device_memory::kIdentityBlock in the
// data memory), programmed before the device ships and never
// written by an update. It holds the serial number (8 characters), two zero
// bytes and the model text (up to 10 characters); what the texts leave free
// stays erased (0xFF).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/velmar210_memory.h"

namespace velmar {

struct Velmar210Identity {
    static constexpr std::uint32_t kAddress = device_memory::kIdentityBlock.address;
    static constexpr std::uint32_t kSize = device_memory::kIdentityBlock.size;
    // The two text fields; bytes 8 and 9 between them are zero.
    static constexpr std::size_t kSerialOffset = 0, kSerialLength = 8;
    static constexpr std::size_t kModelOffset = 10, kModelLength = 10;

    std::string serial;
    std::string model;

    // The block as the device holds it: each text cut to its field, the serial
    // followed by zero bytes up to the model, the model by erased bytes.
    std::array<std::uint8_t, kSize> Encode() const;

    // The texts of a block read from a device, which may be shorter or longer
    // than kSize. The serial runs to the first zero byte, at most kSerialLength
    // characters; the model runs from kModelOffset to the first zero byte or the
    // end, without the erased bytes (0xFF) in it, and is empty when the block
    // does not reach it. An erased block gives eight 0xFF characters and no model.
    static Velmar210Identity Decode(std::span<const std::uint8_t> block);
};

}  // namespace velmar

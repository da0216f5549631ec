#pragma once
// The checksum of the DFU file suffix: CRC-32 (reflected, polynomial 0xEDB88320,
// start 0xFFFFFFFF) without the final inversion, i.e. ~crc32 as zlib computes it.
#include <cstdint>
#include <span>

namespace velmar {

std::uint32_t DfuSuffixCrc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0xFFFFFFFF);

}  // namespace velmar

#pragma once
// The DfuSe file: a prefix, one target per image (a 274-byte target prefix and
// its elements) and the 16-byte DFU suffix with its CRC. All integers are
// little-endian. The layout is declared here once; ParseDfuse and
// SerializeDfuse (dfuse_format.cpp) both follow it.
//
//   prefix     0  5  "DfuSe"          target  0   6  "Target"
//              5  1  version 1                6   1  alternate setting
//              6  4  image size               7   4  named flag
//             10  1  target count            11 255  name, zero padded
//   element    0  4  start address          266   4  target size (sum of 8 + size)
//              4  4  size                   270   4  element count
//              8  n  data
//   suffix     0  2  bcdDevice, 2 idProduct, 4 idVendor, 6 bcdDFU 0x011A,
//              8  3  "UFD", 11 1 length 16, 12 4 CRC of every byte before it
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dfu/dfu_error.h"

namespace velmar {

namespace dfuse {
inline constexpr std::string_view kPrefixSignature = "DfuSe";
inline constexpr std::uint8_t kPrefixVersion = 0x01;
inline constexpr std::size_t kPrefixSize = 11;
inline constexpr std::string_view kTargetSignature = "Target";
inline constexpr std::size_t kTargetNameSize = 255;
inline constexpr std::size_t kTargetPrefixSize = 274;
inline constexpr std::size_t kElementHeaderSize = 8;
inline constexpr std::uint16_t kBcdDfu = 0x011A;
inline constexpr std::string_view kSuffixSignature = "UFD";  // "DFU" stored backwards
inline constexpr std::size_t kSuffixSize = 16;
inline constexpr std::size_t kMaxTargets = 255;  // the count is one byte
}  // namespace dfuse

struct DfuseElement {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // Holds `size` bytes; or nothing for an element that only names a memory
    // range (an erase plan), whose bytes then read as 0xFF.
    std::vector<std::uint8_t> data;

    bool HasData() const { return data.size() == size; }
    // Copies the element's bytes into `out`, which holds `size` bytes.
    void CopyTo(std::span<std::uint8_t> out) const;
    friend bool operator==(const DfuseElement&, const DfuseElement&) = default;
};

struct DfuseImage {
    std::uint8_t alternate = 0;
    std::string name;  // empty: the target is not named
    std::vector<DfuseElement> elements;
    friend bool operator==(const DfuseImage&, const DfuseImage&) = default;
};

struct DfuseFile {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t release = 0;
    std::vector<DfuseImage> images;
    friend bool operator==(const DfuseFile&, const DfuseFile&) = default;
};

// Checks every signature, version, length and the CRC; a damaged file is refused
// with the check that failed and where. Never reads outside `bytes`.
DfuOutcome<DfuseFile> ParseDfuse(std::span<const std::uint8_t> bytes);

// Refuses what the fields cannot hold (more than 255 targets, a name longer than
// 255 bytes, sizes beyond 32 bits) instead of truncating it.
DfuOutcome<std::vector<std::uint8_t>> SerializeDfuse(const DfuseFile& file);

}  // namespace velmar

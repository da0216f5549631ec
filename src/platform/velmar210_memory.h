#pragma once
// The Velmar210's data memory (alternate setting 1, "target 1") as an update
// uses it. Every address and size of it is declared here and nowhere else.
//
//   0x00000000  package area: the database package, from its start
//   0x003E0000  date block: the date of the last complete update, the commit record
//   0x003FB000  identity block: serial number and model, programmed before the
//               device ships; an update only reads it
#include <cstdint>

namespace velmar::device_memory {

// A range of the data memory.
struct Area {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    constexpr std::uint64_t End() const { return std::uint64_t{address} + size; }
};

inline constexpr std::uint8_t kTarget = 1;  // the alternate setting of the data memory

// The package may fill everything below the date block.
inline constexpr Area kPackageArea{0x00000000, 0x003E0000};
// "dd.mm.yy" and CR LF.
inline constexpr Area kDateBlock{0x003E0000, 10};
inline constexpr Area kIdentityBlock{0x003FB000, 20};

inline constexpr std::uint32_t kPackageAddress = kPackageArea.address;
inline constexpr std::uint32_t kDateAddress = kDateBlock.address;
inline constexpr std::uint32_t kDateLength = kDateBlock.size;

static_assert(kPackageArea.End() <= kDateBlock.address);
static_assert(kDateBlock.End() <= kIdentityBlock.address);

}  // namespace velmar::device_memory

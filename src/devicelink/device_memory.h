#pragma once
// Where an update puts its data in the memory of the Velmar210's alternate
// setting 1 (target 1).
#include <cstdint>

namespace velmar::device_memory {

inline constexpr std::uint8_t kTarget = 1;
inline constexpr std::uint32_t kPackageAddress = 0x00000000;
inline constexpr std::uint32_t kDateAddress = 0x003E0000;
inline constexpr std::uint32_t kDateLength = 10;  // "dd.mm.yy" and CR LF
inline constexpr std::uint32_t kIdentityAddress = 0x003FB000;
inline constexpr std::uint32_t kIdentityLength = 20;

}  // namespace velmar::device_memory

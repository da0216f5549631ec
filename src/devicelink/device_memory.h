#pragma once
// Where an update puts its data in the memory of the Velmar210's alternate
// setting 1 (target 1). The identity block there is platform/velmar210_identity.h.
#include <cstdint>

namespace velmar::device_memory {

inline constexpr std::uint8_t kTarget = 1;
inline constexpr std::uint32_t kPackageAddress = 0x00000000;
inline constexpr std::uint32_t kDateAddress = 0x003E0000;
inline constexpr std::uint32_t kDateLength = 10;  // "dd.mm.yy" and CR LF

}  // namespace velmar::device_memory

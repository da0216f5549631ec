#pragma once
// The memory layout that a DfuSe device announces in the string of each
// alternate setting, parsed into a DfuMapping:
//
//   @Name/0xADDRESS/COUNT*SIZEUt,COUNT*SIZEUt/0xADDRESS/COUNT*SIZEUt...
//
// U is the unit of SIZE (' ', 'B' or none: bytes; 'K' KiB, 'M' MiB) and t the sector type,
// 'a'..'g' standing for the bit sets 1..7 of kSectorReadable, kSectorErasable and
// kSectorWriteable. Every sector becomes one DfuMappingSector; the result is
// sorted by address. Blocks that overlap, run past 4 GiB or hold more than
// kMaxLayoutSectors sectors are refused.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dfu/dfu_error.h"
#include "platform/dfu/dfu_types.h"

namespace velmar {

inline constexpr std::size_t kMaxLayoutSectors = 1u << 20;

DfuOutcome<DfuMapping> ParseMemoryLayout(std::string_view text, std::uint8_t alternate = 0);

// The sector that holds `address`, or null. `mapping.sectors` must be sorted.
const DfuMappingSector* FindSector(const DfuMapping& mapping, std::uint32_t address);

// The erase sectors that hold the bytes [address, address + length): a run of
// `mapping.sectors` in address order, the unit in which that memory is erased.
// Refused when a byte of the range lies in no sector
// (STDFUFILES_ERROR_OUTSIDE_MAPPING) or in a sector without every bit of
// `access` (STDFUFILES_ERROR_SECTOR_ACCESS); the message names the sector or
// address. An empty range lies in no sector. `mapping.sectors` must be sorted.
DfuOutcome<std::span<const DfuMappingSector>> SectorsCovering(const DfuMapping& mapping,
                                                              std::uint32_t address,
                                                              std::uint64_t length,
                                                              std::uint8_t access = 0);

// "readable", "erasable", "writeable" or a combination such as "readable and erasable".
std::string SectorAccessText(std::uint8_t access);

}  // namespace velmar

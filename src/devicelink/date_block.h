#pragma once
// The date block as the commit record of an update: it holds the date of the
// database once an update has ended, and nothing (erased) on a new device or
// after an update that stopped between its first change and the date.
#include <cstdint>
#include <span>
#include <string>

namespace velmar {

// The date of the database the block records ("07.03.15"), or empty when it
// records none: erased, cut short or anything but "dd.mm.yy" and CR LF.
std::string DatabaseDateOf(std::span<const std::uint8_t> block);

// What the device held before the update, for the user and the update log.
std::string PreviousDatabaseText(std::span<const std::uint8_t> block);

}  // namespace velmar

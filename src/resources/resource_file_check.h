#pragma once
// The structure check of a binary resource file ("qres", as `rcc --binary`
// writes it) before the resource system is given it.
//
// The resource system trusts every offset in the file: a damaged language pack
// makes it read far outside the file. So every byte it could read is checked
// here first: the header, each node of the tree reachable from the root (each
// reached once), every name (which must also be one step of a path), every
// data entry, and the size a compressed entry claims to unpack to.
//
// Layout (all numbers big-endian):
//   header   "qres", version (1-3), tree, data and names offsets, and from
//            version 3 on the file's flags (which compressions it uses)
//   tree     nodes of 14 bytes (22 from version 2 on, with a modification time):
//            name offset, flags, then for a folder the child count and the
//            first child's node number, for a file territory, language and
//            data offset
//   names    length in UTF-16 units, hash, UTF-16 text
//   data     length, bytes (zlib: 4-byte unpacked size first; zstd: a frame)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmar {

// Largest pack file read at all, and the largest size one entry may unpack to.
inline constexpr std::size_t kMaxResourceFileBytes = 16u << 20;
inline constexpr std::uint64_t kMaxResourceEntryBytes = 16u << 20;

// What is wrong with `file`, naming the place and the value; nothing when the
// resource system can read all of it without leaving its bytes.
std::optional<std::string> CheckResourceFile(std::span<const std::uint8_t> file);

}  // namespace velmar

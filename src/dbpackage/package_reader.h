#pragma once
// Reads a package file back and checks that it is one the device can use:
// sizes, offsets, counts, sort order, and every record inside its tile.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbpackage/package_format.h"

namespace velmar::package {

struct PackageContents {
    Header header;
    std::vector<IndexEntry> tiles;
    std::vector<RecordEntry> records;
};

struct PackageCheck {
    PackageContents contents;           // what could be read
    std::vector<std::string> problems;  // empty when the package is consistent
    bool Consistent() const { return problems.empty(); }
};

// Parses bytes as a package and checks it. At most kMaxProblems are listed,
// the last one saying how many more were found.
inline constexpr std::size_t kMaxProblems = 20;
PackageCheck ReadPackage(std::span<const std::uint8_t> bytes);

// "0x02030005 (y 515, x 5)": a tile key with its two tile numbers.
std::string DescribeTileKey(std::int32_t key);

}  // namespace velmar::package

#pragma once
// The layout of the database package, declared once for the writer and the
// reader. All integers are little-endian and nothing is padded:
//
//   header       12 bytes   format number, tile count N, record count M
//   tile index   N x 10     key, record count, absolute offset of the first record
//   records      M x 14     yScaled, xScaled, direction, column6, type, column5, sequence
//
// The tile index follows the record order (descending keys), and each tile's
// records lie next to each other, so the file is 12 + 10 N + 14 M bytes long.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmar::package {

inline constexpr std::uint32_t kFormatNumber = 1000;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kIndexEntrySize = 10;
inline constexpr std::size_t kRecordSize = 14;
// The widest count an index entry holds.
inline constexpr std::uint32_t kMaxTileRecords = 0xFFFF;

// Each layout lists its fields in file order once (platform/byte_cursor.h);
// a field is as wide as its member.
struct Header {
    static constexpr std::size_t kSize = kHeaderSize;

    std::uint32_t format = kFormatNumber;
    std::uint32_t tileCount = 0;
    std::uint32_t recordCount = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.format) && c.Field(self.tileCount) && c.Field(self.recordCount);
    }
};

struct IndexEntry {
    static constexpr std::size_t kSize = kIndexEntrySize;

    std::int32_t key = 0;
    std::uint16_t count = 0;
    std::uint32_t offset = 0;  // from the start of the file

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.key) && c.Field(self.count) && c.Field(self.offset);
    }
};

// A record as stored: the narrow fields hold the low bits of the record's values.
struct RecordEntry {
    static constexpr std::size_t kSize = kRecordSize;

    std::int32_t yScaled = 0;
    std::int32_t xScaled = 0;
    std::uint16_t direction = 0;
    std::uint8_t column6 = 0;
    std::uint8_t type = 0;
    std::uint8_t column5 = 0;
    std::uint8_t sequence = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.yScaled) && c.Field(self.xScaled) && c.Field(self.direction) &&
               c.Field(self.column6) && c.Field(self.type) && c.Field(self.column5) &&
               c.Field(self.sequence);
    }
};

// Offset of the record table, and the size of a whole package.
constexpr std::uint64_t RecordTableOffset(std::uint64_t tileCount) {
    return kHeaderSize + kIndexEntrySize * tileCount;
}
constexpr std::uint64_t PackageSize(std::uint64_t tileCount, std::uint64_t recordCount) {
    return RecordTableOffset(tileCount) + kRecordSize * recordCount;
}

// The key of the tile that holds a point: tile numbers are the scaled values
// divided by 1000 (truncating toward zero); y's fills the upper 16 bits, x's
// keeps its low 16 bits in the lower half.
constexpr std::int32_t kTileSize = 1000;
constexpr std::int32_t TileKeyOf(std::int32_t yScaled, std::int32_t xScaled) {
    const auto yTile = static_cast<std::uint32_t>(yScaled / kTileSize);
    const auto xTile = static_cast<std::uint32_t>(xScaled / kTileSize);
    return static_cast<std::int32_t>((yTile << 16) | (xTile & 0xFFFFu));
}

void Encode(const Header& header, std::span<std::uint8_t, kHeaderSize> out);
void Encode(const IndexEntry& entry, std::span<std::uint8_t, kIndexEntrySize> out);
void Encode(const RecordEntry& record, std::span<std::uint8_t, kRecordSize> out);

Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> in);
IndexEntry DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize> in);
RecordEntry DecodeRecord(std::span<const std::uint8_t, kRecordSize> in);

}  // namespace velmar::package

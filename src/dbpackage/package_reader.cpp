/*
 * Decodes a package held in memory and lists what is inconsistent in it. ReadPackage takes the
 * header first, because its counts give the expected file size and the number of entries to
 * decode. Once tiles and records are decoded, CheckIndex compares the tiles with one another and
 * with the record count, and CheckRecords walks the records tile by tile. Findings go through one
 * Problems object into the result's list, and a finding does not stop the checks unless the bytes
 * are too few to decode.
 */
#include "dbpackage/package_reader.h"

#include <cinttypes>
#include <cstdio>

namespace velmar::package {
namespace {

class Problems {
public:
    explicit Problems(std::vector<std::string>& list) : list_(list) {}
    ~Problems() {
        if (dropped_ > 0)
            list_.push_back("... and " + std::to_string(dropped_) + " more problems");
    }
    // The arguments reach snprintf unchanged, so each must match its format specifier; that is why
    // strings are passed as c_str().
    template <typename... Args>
    void Add(const char* format, Args... args) {
        // With kMaxProblems at 20, problems 1 to 19 are stored and the 20th and later ones only
        // counted, which leaves one place for the line with that count.
        if (list_.size() >= kMaxProblems - 1) {
            ++dropped_;
            return;
        }
        char text[256];
        std::snprintf(text, sizeof text, format, args...);
        list_.emplace_back(text);
    }

private:
    std::vector<std::string>& list_;
    std::uint64_t dropped_ = 0;
};

// Expects tiles in strictly descending key order, so an equal key is reported too, and record runs
// that follow one another without gaps from the start of the record table.
void CheckIndex(const PackageContents& contents, Problems& problems) {
    const std::uint64_t recordTable = RecordTableOffset(contents.tiles.size());
    std::uint64_t expectedOffset = recordTable;
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < contents.tiles.size(); ++i) {
        const IndexEntry& tile = contents.tiles[i];
        const std::string name = DescribeTileKey(tile.key);
        if (tile.count == 0)
            problems.Add("tile %zu, key %s, holds no records", i, name.c_str());
        if (tile.offset != expectedOffset)
            problems.Add("tile %zu, key %s, starts at offset %" PRIu32 ", expected %" PRIu64, i,
                         name.c_str(), tile.offset, expectedOffset);
        if (i > 0 && tile.key >= contents.tiles[i - 1].key)
            problems.Add("tile %zu, key %s, is not below the key of the tile before it", i,
                         name.c_str());
        // Advances by the tile's count, not from its stored offset, so one wrong offset is
        // reported once and not again for each later tile. With counts 3 and 2, the second tile is
        // expected 3 * kRecordSize into the table and a third one 5 * kRecordSize. The 64-bit sum
        // keeps large counts from wrapping.
        expectedOffset += kRecordSize * std::uint64_t{tile.count};
        counted += tile.count;
    }
    if (counted != contents.records.size())
        problems.Add("the tiles hold %" PRIu64 " records, the header says %zu", counted,
                     contents.records.size());
}

void CheckRecords(const PackageContents& contents, Problems& problems) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < contents.tiles.size(); ++i) {
        const IndexEntry& tile = contents.tiles[i];
        // position runs on across tiles, as the records have no tile boundaries of their own. The
        // second condition ends the walk when the tiles claim more records than there are;
        // CheckIndex reports that difference.
        for (std::size_t n = 0; n < tile.count && position < contents.records.size();
             ++n, ++position) {
            const RecordEntry& record = contents.records[position];
            const std::int32_t key = TileKeyOf(record.yScaled, record.xScaled);
            if (key != tile.key)
                problems.Add("record %zu (y %d, x %d) belongs in tile %s, the index puts it in %s",
                             position, record.yScaled, record.xScaled, DescribeTileKey(key).c_str(),
                             DescribeTileKey(tile.key).c_str());
            // n > 0 limits the comparison to neighbours within one tile and keeps position - 1
            // valid. Equal yScaled values pass.
            if (n > 0 && record.yScaled > contents.records[position - 1].yScaled)
                problems.Add("record %zu (y %d) is above the record before it in its tile",
                             position, record.yScaled);
        }
    }
}

}  // namespace

std::string DescribeTileKey(std::int32_t key) {
    char text[48];
    const auto bits = static_cast<std::uint32_t>(key);
    // The upper 16 bits are y and the lower 16 are x, each signed: 0xFFFF0002 gives y -1, x 2.
    std::snprintf(text, sizeof text, "0x%08" PRIX32 " (y %d, x %d)", bits,
                  static_cast<std::int16_t>(bits >> 16), static_cast<std::int16_t>(bits & 0xFFFF));
    return text;
}

PackageCheck ReadPackage(std::span<const std::uint8_t> bytes) {
    PackageCheck check;
    Problems problems(check.problems);
    PackageContents& contents = check.contents;
    if (bytes.size() < kHeaderSize) {
        problems.Add("the file is %zu bytes, a header needs %zu", bytes.size(), kHeaderSize);
        return check;
    }
    contents.header = DecodeHeader(bytes.first<kHeaderSize>());
    const Header& header = contents.header;
    if (header.format != kFormatNumber)
        problems.Add("format number is %" PRIu32 ", expected %" PRIu32, header.format,
                     kFormatNumber);
    const std::uint64_t expectedSize = PackageSize(header.tileCount, header.recordCount);
    // A file that is too long is reported but still decoded, its extra bytes ignored. One that is
    // too short ends here, before its counts are used to reserve memory or to take subspans past
    // the end.
    if (bytes.size() != expectedSize) {
        problems.Add("the file is %zu bytes, its header (%" PRIu32 " tiles, %" PRIu32
                     " records) says %" PRIu64,
                     bytes.size(), header.tileCount, header.recordCount, expectedSize);
        // The counts cannot be trusted to read the entries by.
        if (bytes.size() < expectedSize)
            return check;
    }

    contents.tiles.reserve(header.tileCount);
    // at carries on from the first loop into the second, because the records start right after the
    // last index entry.
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < header.tileCount; ++i, at += kIndexEntrySize)
        contents.tiles.push_back(DecodeIndexEntry(bytes.subspan(at).first<kIndexEntrySize>()));
    contents.records.reserve(header.recordCount);
    for (std::uint32_t i = 0; i < header.recordCount; ++i, at += kRecordSize)
        contents.records.push_back(DecodeRecord(bytes.subspan(at).first<kRecordSize>()));

    CheckIndex(contents, problems);
    CheckRecords(contents, problems);
    return check;
}

}  // namespace velmar::package

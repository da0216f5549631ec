// The package check finds each way a package can disagree with itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"

namespace velmar::package {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two tiles, (525, 5) with one record and (522, 2) with two.
Bytes GoodPackage() {
    // Index entries lie at 12 and 22, records at 32, 46 and 60, 74 bytes in all. The spoiling
    // cases below patch bytes at fixed places, so a change here moves their offsets.
    Bytes bytes(PackageSize(2, 3));
    Encode(Header{kFormatNumber, 2, 3}, std::span(bytes).first<kHeaderSize>());
    Encode(IndexEntry{0x020D0005, 1, 32}, std::span(bytes).subspan(12).first<kIndexEntrySize>());
    Encode(IndexEntry{0x020A0002, 2, 46}, std::span(bytes).subspan(22).first<kIndexEntrySize>());
    Encode(RecordEntry{525000, 5000, 90, 0xFF, 55, 44, 1},
           std::span(bytes).subspan(32).first<kRecordSize>());
    Encode(RecordEntry{522813, 2813, 270, 3, 50, 50, 1},
           std::span(bytes).subspan(46).first<kRecordSize>());
    Encode(RecordEntry{522500, 2500, 180, 2, 1, 30, 0},
           std::span(bytes).subspan(60).first<kRecordSize>());
    return bytes;
}

// Writes the low byte first, as the package stores its numbers; the caller keeps at + 4 within the
// size.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ReadPackage, AConsistentPackageReadsBack) {
    const PackageCheck check = ReadPackage(GoodPackage());
    // front() is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(check.Consistent()) << check.problems.front();
    ASSERT_EQ(check.contents.records.size(), 3u);
    EXPECT_EQ(check.contents.tiles[1].offset, 46u);
    EXPECT_EQ(check.contents.records[0].column6, 0xFF);
    EXPECT_EQ(check.contents.records[1].direction, 270);
}

TEST(ReadPackage, FindsEveryKindOfInconsistency) {
    struct Case {
        std::string name;
        std::function<void(Bytes&)> spoil;
        std::string problem;  // a part of the first problem reported
    };
    // Offset 18 is the first tile's offset, 26 the low byte of the second tile's count, 36 the
    // first record's x and 46 the second record's y. There 522400 stays in tile 522, so just the
    // order of y is broken. Two equal keys are already an error. A tile count of 0xFFFFFFFF needs
    // a size wider than 32 bits: 4294967295 * 10 + 12 + 42 = 42949673004.
    const std::vector<Case> cases = {
        {"shorter than a header", [](Bytes& b) { b.resize(11); }, "11 bytes, a header needs 12"},
        {"cut short", [](Bytes& b) { b.pop_back(); },
         "73 bytes, its header (2 tiles, 3 records) says 74"},
        {"bytes left over", [](Bytes& b) { b.push_back(0); }, "75 bytes"},
        {"counts far beyond the file", [](Bytes& b) { Put32(b, 4, 0xFFFFFFFF); }, "says 42949673"},
        {"wrong format number", [](Bytes& b) { Put32(b, 0, 999); }, "format number is 999"},
        {"tile offset", [](Bytes& b) { Put32(b, 18, 33); }, "starts at offset 33, expected 32"},
        {"tile count", [](Bytes& b) { b[26] = 1; }, "the tiles hold 2 records, the header says 3"},
        {"keys out of order", [](Bytes& b) { Put32(b, 22, 0x020D0005); }, "is not below the key"},
        {"record outside its tile", [](Bytes& b) { Put32(b, 36, 9000); },
         "record 0 (y 525000, x 9000) belongs in tile 0x020D0009 (y 525, x 9)"},
        {"records of a tile out of order", [](Bytes& b) { Put32(b, 46, 522400); },
         "record 2 (y 522500) is above the record before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = GoodPackage();
        c.spoil(bytes);
        const PackageCheck check = ReadPackage(bytes);
        ASSERT_FALSE(check.Consistent());
        // Only the first problem is compared, as one changed value can cause several.
        EXPECT_NE(check.problems.front().find(c.problem), std::string::npos)
            << check.problems.front();
    }
}

TEST(ReadPackage, ListsAtMostTwentyProblems) {
    // A thousand index entries that hold nothing.
    Bytes bytes(PackageSize(1000, 0));
    // The size matches the header's counts, so the problems come from the zeroed index entries.
    Encode(Header{kFormatNumber, 1000, 0}, std::span(bytes).first<kHeaderSize>());
    const PackageCheck check = ReadPackage(bytes);
    // The last place goes to the note on further problems, so kMaxProblems counts that note too.
    ASSERT_EQ(check.problems.size(), kMaxProblems);
    EXPECT_NE(check.problems.back().find("more problems"), std::string::npos);
}

}  // namespace
}  // namespace velmar::package

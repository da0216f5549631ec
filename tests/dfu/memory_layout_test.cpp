/*
 * Tests the text form of a memory map and two lookups on the parsed result. ParseMemoryLayout
 * turns a string into sectors in address order or refuses it with a message that quotes it.
 * FindSector gives the sector that holds one address, or null; SectorsCovering gives the whole
 * sectors under a range, or an error that names the address where it failed. Expected maps are
 * written as runs of equal sectors, and Expand and Tuples bring both sides to one comparable form.
 */
#include "platform/dfu/memory_layout.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/dfu/dfu_files.h"

namespace velmar {
namespace {

// A run of equal sectors, as the tests describe an expected mapping.
struct SectorRun {
    std::uint32_t address;
    std::uint32_t count;
    std::uint32_t size;
    std::uint8_t type;
};

using SectorTuple = std::tuple<std::uint32_t, std::uint32_t, int>;

// The run {0xA000, 3, 128, 2} becomes sectors at 0xA000, 0xA080 and 0xA100, each 128 bytes long
// with type 2.
std::vector<SectorTuple> Expand(const std::vector<SectorRun>& runs) {
    std::vector<SectorTuple> sectors;
    for (const SectorRun& run : runs)
        for (std::uint32_t i = 0; i < run.count; ++i)
            sectors.emplace_back(run.address + i * run.size, run.size, run.type);
    return sectors;
}

// Keeps the parser's order, so comparing with Expand also checks that the sectors are sorted by
// address.
std::vector<SectorTuple> Tuples(const std::vector<DfuMappingSector>& sectors) {
    std::vector<SectorTuple> tuples;
    for (const auto& s : sectors)
        tuples.emplace_back(s.address, s.size, s.type);
    return tuples;
}

TEST(MemoryLayout, ParsesBlocksUnitsAndTypes) {
    struct Case {
        const char* text;
        const char* name;
        std::vector<SectorRun> runs;
    };
    // Counts and sizes are decimal in spite of leading zeros: 016K is 16 KiB, and four of them put
    // the next run at 0x08010000. The last letter gives the type, from 'a' for 1 to 'g' for 7. The
    // space before the first slash does not become part of the name.
    const std::vector<Case> cases = {
        {"@Internal Flash /0x08000000/04*016Ka,01*064Ka,07*128Ka",
         "Internal Flash",
         {{0x08000000, 4, 16 * 1024, 1},
          {0x08010000, 1, 64 * 1024, 1},
          {0x08020000, 7, 128 * 1024, 1}}},
        {"@Velmar210 Data /0x00000000/1024*004Kg", "Velmar210 Data", {{0, 1024, 4096, 7}}},
        // Several address blocks, out of order, with byte and MiB units.
        {"@Mixed/0x20000000/2*512 e,1*1Mf/0x0000a000/3*128 b",
         "Mixed",
         {{0xA000, 3, 128, 2}, {0x20000000, 2, 512, 5}, {0x20000400, 1, 1024 * 1024, 6}}},
        // The last sector may end exactly at 4 GiB.
        {"@Top/0xFFFFF000/1*4Kg", "Top", {{0xFFFFF000, 1, 4096, 7}}},
        // Sizes in bytes with unit 'B' or with none at all.
        {"@Bytes/0x00000000/1024*4096Bg", "Bytes", {{0, 1024, 4096, 7}}},
        {"@Bare/0x00000000/2*2048g,1*1Ka", "Bare", {{0, 2, 2048, 7}, {0x1000, 1, 1024, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto mapping = ParseMemoryLayout(c.text, 1);
        ASSERT_TRUE(mapping.ok()) << mapping.error().message;
        EXPECT_EQ(mapping->alternate, 1);
        EXPECT_EQ(mapping->name, c.name);
        EXPECT_EQ(Tuples(mapping->sectors), Expand(c.runs));
    }
}

TEST(MemoryLayout, RefusesMalformedStrings) {
    // In the overlap case the first block covers 0x0 to 0xFFF, so 0x800 falls inside it. 4096 MiB
    // is 2^32, one more than a 32-bit size can hold. Two 4 KiB sectors from 0xFFFFF000 end 4 KiB
    // past the address space, where a single one would just fit.
    const char* const cases[] = {
        "",
        "Internal/0x0/1*1Ka",        // no '@'
        "@Name",                     // no address block
        "@N/0x/1*1Ka",               // empty address
        "@N/08000000/1*1Ka",         // address without 0x
        "@N/0x123456789/1*1Ka",      // more than 32 bits
        "@N/0x0/1*1Kh",              // type beyond 'g'
        "@N/0x0/1*1Xa",              // unknown unit
        "@N/0x0/1*1Bb,",             // bytes, then a dangling comma
        "@N/0x0/1*1B",               // bytes, no type
        "@N/0x0/1*1K",               // no type
        "@N/0x0/0*1Ka",              // no sectors
        "@N/0x0/1*0Ka",              // empty sector
        "@N/0x0/1*1Ka,",             // dangling comma
        "@N/0x0/1*1Ka/",             // dangling block
        "@N/0xFFFFF000/2*4Kg",       // past 4 GiB
        "@N/0x0/4*1Ka/0x800/1*1Ka",  // blocks overlap
        "@N/0x0/2000000*1 a",        // more sectors than the cap
        "@N/0x0/1*99999999999Ka",    // size beyond any field
        "@N/0x0/1*4096Ma",           // a sector of exactly 4 GiB
        "@N/0x0/99999999999*1Ka",    // count beyond any field
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto mapping = ParseMemoryLayout(text);
        ASSERT_FALSE(mapping.ok());
        EXPECT_EQ(mapping.error().code, STDFUFILES_ERROR_BAD_LAYOUT);
        EXPECT_NE(mapping.error().message.find(text), std::string::npos) << mapping.error().message;
    }
}

TEST(MemoryLayout, FindSectorHonoursBoundariesAndGaps) {
    auto mapping = ParseMemoryLayout("@Mixed/0x20000000/2*512 e/0x0000a000/3*128 b");
    ASSERT_TRUE(mapping.ok());
    // A sector holds its start but not its end: 0xA07F is the last byte of the sector at 0xA000,
    // 0xA080 already belongs to the next, and 0xA180, just past the third, belongs to none.
    const struct {
        std::uint32_t address;
        // Signed and wider than an address, so -1 cannot be mistaken for 0xFFFFFFFF.
        std::int64_t sector;  // -1: none
    } cases[] = {{0x9FFF, -1},     {0xA000, 0xA000},         {0xA07F, 0xA000},
                 {0xA080, 0xA080}, {0xA17F, 0xA100},         {0xA180, -1},
                 {0x1FFFFFFF, -1}, {0x20000000, 0x20000000}, {0x200003FF, 0x20000200},
                 {0x20000400, -1}, {0xFFFFFFFF, -1},         {0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const DfuMappingSector* sector = FindSector(mapping.value(), c.address);
        if (c.sector < 0)
            EXPECT_EQ(sector, nullptr);
        else
            ASSERT_TRUE(sector && sector->address == c.sector);
    }
}

TEST(MemoryLayout, SectorsCoveringARangeAreTheWholeSectorsThatHoldIt) {
    // 16, 64 and 128 KiB sectors, a read-only one, then a gap before 0x100000.
    auto mapping =
        ParseMemoryLayout("@Mixed/0x00000000/2*016Kg,1*064Kg,1*128Kg,1*016Ka/0x00100000/2*004Kg");
    // The first block has sectors at 0x0, 0x4000, 0x8000, 0x18000 and, read-only, 0x38000, which
    // ends at 0x3C000. The second block ends at 0x102000.
    ASSERT_TRUE(mapping.ok());
    const std::uint8_t rew = kSectorReadable | kSectorErasable | kSectorWriteable;
    struct Case {
        const char* name;
        std::uint32_t address;
        // 64 bits wide like the sum it takes part in: 0xFFFFFFFF + 2 must be refused, not wrap
        // round to address 1.
        std::uint64_t length;
        std::uint8_t access;
        std::vector<std::uint32_t> sectors;  // their addresses; empty with an error
        DfuResult error;
    };
    // 0x7FFF + 0x10002 ends at 0x18001, so its last byte is the first of the sector at 0x18000 and
    // three sectors come back. An access of 0 asks for no bits, which leaves a missing sector as
    // the only cause of refusal.
    const std::vector<Case> cases = {
        {"one byte", 0x5000, 1, rew, {0x4000}, STDFU_NOERROR},
        {"a whole sector", 0x8000, 0x10000, rew, {0x8000}, STDFU_NOERROR},
        {"from inside one sector into the next ones",
         0x7FFF,
         0x10002,
         rew,
         {0x4000, 0x8000, 0x18000},
         STDFU_NOERROR},
        {"ending on a boundary takes no further sector",
         0x0,
         0x8000,
         rew,
         {0x0, 0x4000},
         STDFU_NOERROR},
        {"empty", 0x5000, 0, rew, {}, STDFU_NOERROR},
        {"read-only sector, read", 0x38000, 4, kSectorReadable, {0x38000}, STDFU_NOERROR},
        {"read-only sector, erase",
         0x30000,
         0x8004,
         kSectorErasable,
         {},
         STDFUFILES_ERROR_SECTOR_ACCESS},
        {"into the gap", 0x3B000, 0x1001, 0, {}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"in the gap", 0x80000, 1, 0, {}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"past the end", 0x101000, 0x1001, 0, {}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
        {"past 4 GiB", 0xFFFFFFFF, 2, 0, {}, STDFUFILES_ERROR_OUTSIDE_MAPPING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto covering = SectorsCovering(mapping.value(), c.address, c.length, c.access);
        if (c.error != STDFU_NOERROR) {
            ASSERT_FALSE(covering.ok());
            EXPECT_EQ(covering.error().code, c.error);
            continue;
        }
        ASSERT_TRUE(covering.ok()) << covering.error().message;
        std::vector<std::uint32_t> addresses;
        for (const DfuMappingSector& sector : covering.value())
            addresses.push_back(sector.address);
        EXPECT_EQ(addresses, c.sectors);
    }
    // The refusals say where and why.
    EXPECT_EQ(SectorsCovering(mapping.value(), 0x30000, 0x8004, kSectorErasable).error().message,
              "no erasable sector at 0x00038000 in \"Mixed\"");
    // The message gives the address where the cover breaks, not where the range starts: 0x38000
    // for the read-only sector above, and here 0x3C000, the first byte of the gap.
    EXPECT_EQ(SectorsCovering(mapping.value(), 0x3B000, 0x1001, 0).error().message,
              "no sector at 0x0003C000 in \"Mixed\"");
}

}  // namespace
}  // namespace velmar

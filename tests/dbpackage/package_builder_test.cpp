// The package builder from camera list to package file: the worked layout to
// the byte, tiling and order, the pairing counter across packages, and every
// way a build can fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dbpackage/c_db.h"
#include "dbpackage/package_builder.h"
#include "dbpackage/package_reader.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using package::PackageContents;
using test::TempDir;

// The builder passes over the first line of a list. Read as a record, this heading would count as
// one, since it has eight fields itself.
constexpr char kHeading[] = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";

// A program folder and a working folder holding the decrypted camera list.
class PackageBuild : public ::testing::Test {
protected:
    // The pairing counter is global and survives from test to test, so numbering is set back to 1.
    void SetUp() override { g_sequenceCounter = 1; }

    // Writes the decrypted list and builds the package of the update from it.
    std::string Build(std::string_view list) {
        // BuildDatabasePackage takes the path without ".bin", while BuildPackageFile takes full
        // paths.
        test::WriteText(base_ + ".bin", list);
        return BuildDatabasePackage(base_, ProgramFolder());
    }
    // The program folder as the updater spells it, ending in "/".
    std::string ProgramFolder() const { return program_.path().string() + "/"; }
    std::string PackagePath() const { return program_.File("Velmar210DB.bin"); }
    std::vector<std::uint8_t> PackageBytes() const { return test::ReadAll(PackagePath()); }

    // The package read back; fails the test when it is not consistent.
    PackageContents Contents() const {
        const std::vector<std::uint8_t> bytes = PackageBytes();
        package::PackageCheck check = package::ReadPackage(bytes);
        for (const std::string& problem : check.problems)
            ADD_FAILURE() << problem;
        return check.contents;
    }

    TempDir program_;
    TempDir work_;
    // Must stay below work_: members are initialised in order of declaration, and this path is
    // made from it.
    std::string base_ = work_.File("diofoc1hkn7gqx63p4");
};

TEST_F(PackageBuild, ThreeRecordsInTwoTilesToTheByte) {
    // The size is 12 header bytes, 2 index entries of 10 and 3 records of 14, 74 in all, so the
    // records start at 32 and the second tile at 46. Coordinates are scaled by 10 000 and divided
    // by 1000 for the tile: 52.5 gives 525000 and tile 525. The higher key goes first, which puts
    // the third line in front.
    ASSERT_EQ(Build(std::string(kHeading) + "1,0.25,52.25,1,30,2,0,a\n"
                                            "2,0.28125,52.28125,50,50,3,90,b\n"
                                            "3,0.5,52.5,55,300,-1,270,c\n"),
              "SUCCESS");
    // Numbers are little-endian. In the first record 300 keeps just its low byte 0x2C; the 0x01
    // behind it is the pairing number, not the high byte. An index key holds the y tile in its
    // upper half and the x tile in its lower half: 05 00 0D 02 is 0x020D0005.
    const std::vector<std::uint8_t> expected = {
        0xE8,
        0x03,
        0x00,
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        0x03,
        0x00,
        0x00,
        0x00,  // 1000, N, M
        0x05,
        0x00,
        0x0D,
        0x02,
        0x01,
        0x00,
        0x20,
        0x00,
        0x00,
        0x00,  // tile (525, 5): 1 at 32
        0x02,
        0x00,
        0x0A,
        0x02,
        0x02,
        0x00,
        0x2E,
        0x00,
        0x00,
        0x00,  // tile (522, 2): 2 at 46
        // y 525000, x 5000, direction 90, column 6 -1, type 55, column 5 300, pair 1
        0xC8,
        0x02,
        0x08,
        0x00,
        0x88,
        0x13,
        0x00,
        0x00,
        0x5A,
        0x00,
        0xFF,
        0x37,
        0x2C,
        0x01,
        // y 522813, x 2813, direction 270, 3, type 50, 50, pair 1
        0x3D,
        0xFA,
        0x07,
        0x00,
        0xFD,
        0x0A,
        0x00,
        0x00,
        0x0E,
        0x01,
        0x03,
        0x32,
        0x32,
        0x01,
        // y 522500, x 2500, direction 180, 2, type 1, 30, no pair
        0x04,
        0xF9,
        0x07,
        0x00,
        0xC4,
        0x09,
        0x00,
        0x00,
        0xB4,
        0x00,
        0x02,
        0x01,
        0x1E,
        0x00,
    };
    EXPECT_EQ(PackageBytes(), expected);
}

TEST_F(PackageBuild, ListsWithoutRecordsGiveAnEmptyPackage) {
    const std::vector<std::uint8_t> empty = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::string> lists = {"", kHeading, "ID,X,Y" /* heading without line feed */,
                                            std::string(kHeading) + std::string(31, '\0'),
                                            std::string(kHeading) + "\n\n\r\n"};
    for (const std::string& list : lists) {
        ASSERT_EQ(Build(list), "SUCCESS");
        EXPECT_EQ(PackageBytes(), empty) << list.size();
    }
}

TEST_F(PackageBuild, PaddingOfTheDecryptedFileAddsNothing) {
    const std::string list = std::string(kHeading) + "1,0.25,52.25,1,30,2,0,a\n2,1,2,3,4,5,6,7\n";
    // Neither record is of type 50 or 55, so the pairing counter leaves no trace and the two
    // builds can be compared byte for byte. The zero bytes form a partial field that the end of
    // the file drops.
    ASSERT_EQ(Build(list), "SUCCESS");
    const std::vector<std::uint8_t> plain = PackageBytes();
    ASSERT_EQ(Build(list + std::string(31, '\0')), "SUCCESS");
    EXPECT_EQ(PackageBytes(), plain);
    EXPECT_EQ(Contents().header.recordCount, 2u);
}

TEST_F(PackageBuild, AShortLineRunsOnAndAnOverlongFieldEndsTheList) {
    ASSERT_EQ(Build(std::string(kHeading) +
                    "1,0.25,52.25,1,30,2,0,a\n"
                    "2,0.5,52.5,1,30\n"  // five fields: the record runs on into the next line
                    "3,0.75,52.75,1,30,2,0,a\n"
                    "4,1.25,53.25,1,30,2,0,a\n"),
              "SUCCESS");
    // The second record takes "30\n3", "0.75" and "52.75" as its columns 5 to 7
    // and skips the rest of the third line; the fourth line is a record again.
    PackageContents contents = Contents();
    ASSERT_EQ(contents.records.size(), 3u);
    // The package is sorted by descending tile, here 532, 525 and 522, so index 1 is the list's
    // second line because it lies between the other two.
    const auto second = contents.records[1];
    EXPECT_EQ(second.yScaled, 525000);
    EXPECT_EQ(second.column5, 3);
    EXPECT_EQ(second.column6, 0);
    EXPECT_EQ(second.direction, 52 + 180);

    // The overlong field ends the list, but the build succeeds with the records read so far; the
    // third line is left out although it is well formed.
    ASSERT_EQ(Build(std::string(kHeading) +
                    "1,0.25,52.25,1,30,2,0,a\n"
                    "2," +
                    std::string(120, '9') +
                    ",52.5,1,30,2,0,a\n"
                    "3,0.75,52.75,1,30,2,0,a\n"),
              "SUCCESS");
    contents = Contents();
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].yScaled, 522500);

    // The caller learns where the list ended early.
    const std::string head = std::string(kHeading) + "1,0.25,52.25,1,30,2,0,a\n2,";
    const PackageBuildResult build = BuildPackageFile(base_ + ".bin", PackagePath());
    EXPECT_EQ(build.endedBy, C_DB::kFieldTooLong);
    // The 120 nines and the comma that ends them have been read. The list is the one from the
    // Build above, still in place.
    EXPECT_EQ(build.endedAt, head.size() + 121);
}

TEST_F(PackageBuild, TilesFollowTheSignedKeysAndRecordsDescendInY) {
    ASSERT_EQ(Build(std::string(kHeading) +
                    "1,0.35,51.52,1,0,0,0,a\n"
                    "2,-33.91,-0.15,1,0,0,0,a\n"  // negative y tile: the lowest key
                    "3,-0.15,51.58,1,0,0,0,a\n"
                    "4,0.35,51.55,1,0,0,0,a\n"
                    "5,-0.25,51.59,1,0,0,0,a\n"
                    "6,0.36,51.53,1,0,0,0,a\n"),
              "SUCCESS");
    const PackageContents contents = Contents();
    struct Tile {
        std::uint32_t key;
        std::uint16_t count;
    };
    // The lower half is the x tile in 16 bits, so tile -1 is 0xFFFF and sorts above tile 3 within
    // y tile 515. A negative y tile sets the sign bit, so 0xFFFFFEAD, tile (-1, -339), goes last.
    const std::vector<Tile> tiles = {
        {0x0203FFFF, 1}, {0x0203FFFE, 1}, {0x02030003, 3}, {0xFFFFFEAD, 1}};
    ASSERT_EQ(contents.tiles.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(contents.tiles[i].key), tiles[i].key) << i;
        EXPECT_EQ(contents.tiles[i].count, tiles[i].count) << i;
    }
    std::vector<std::int32_t> ys;
    for (const auto& record : contents.records)
        ys.push_back(record.yScaled);
    // The tile outranks y: 515800 stands before 515900 because its key is higher. -0.15 scales to
    // -1499, not -1500, since negative values move toward zero.
    EXPECT_EQ(ys, (std::vector<std::int32_t>{515800, 515900, 515500, 515300, 515200, -1499}));
}

TEST_F(PackageBuild, TheLastRecordAloneInItsTileHasAnIndexEntry) {
    // The first two lines share tile (500, 50); -50 gives a negative key and so a last tile of its
    // own. Its eighth field is empty and ends with the file, yet the record counts.
    ASSERT_EQ(Build(std::string(kHeading) +
                    "1,5.01,50.01,1,0,0,0,a\n"
                    "2,5.02,50.02,1,0,0,0,a\n"
                    "3,-5,-50,1,0,0,0,"),  // the last line ends without a line feed
              "SUCCESS");
    const PackageContents contents = Contents();
    ASSERT_EQ(contents.tiles.size(), 2u);
    EXPECT_EQ(contents.tiles[1].count, 1);
    EXPECT_EQ(contents.tiles[1].offset, 12u + 20u + 28u);
    EXPECT_EQ(PackageBytes().size(), 12u + 20u + 42u);
}

TEST_F(PackageBuild, PairingNumbersContinueIntoTheNextPackage) {
    const std::string list = std::string(kHeading) +
                             "1,1,50,50,0,0,0,a\n"
                             "2,2,50,55,0,0,0,a\n"
                             "3,3,50,50,0,0,0,a\n"
                             "4,4,50,55,0,0,0,a\n";
    // The first build starts at 1 and its two type 55 records move the counter to 3, where the
    // second build takes up; after that it stands at 5.
    for (const std::uint8_t first : {1, 3}) {
        ASSERT_EQ(Build(list), "SUCCESS");
        std::vector<std::uint8_t> sequences;
        for (const auto& record : Contents().records)
            sequences.push_back(record.sequence);
        // Sorted by key: descending x tiles, so the file order is reversed.
        EXPECT_EQ(sequences, (std::vector<std::uint8_t>{std::uint8_t(first + 1),
                                                        std::uint8_t(first + 1), first, first}));
    }
    EXPECT_EQ(g_sequenceCounter, 5);
}

TEST_F(PackageBuild, NarrowFieldsKeepTheirLowBits) {
    // 0x1FF does not fit the one-byte pairing number and is stored as 0xFF. Likewise -2 becomes
    // 0xFE and 513 (0x201) becomes 0x01, while the direction keeps 16 bits.
    g_sequenceCounter = 0x1FF;
    ASSERT_EQ(Build(std::string(kHeading) + "1,0,0,55,-2,513,65748,a\n"), "SUCCESS");
    const auto record = Contents().records.at(0);
    EXPECT_EQ(record.type, 55);
    EXPECT_EQ(record.column5, 0xFE);
    EXPECT_EQ(record.column6, 0x01);
    EXPECT_EQ(record.direction, 0x0020);  // 65748 + 180 - 360 = 0x10020
    EXPECT_EQ(record.sequence, 0xFF);
}

TEST_F(PackageBuild, MissingOrUnreadableListWritesNothing) {
    EXPECT_EQ(BuildDatabasePackage(base_, ProgramFolder()), "DB FILE OPEN ERROR");
    EXPECT_FALSE(std::filesystem::exists(PackagePath()));

    ASSERT_EQ(mkdir((base_ + ".bin").c_str(), 0700), 0);  // opens, but cannot be read
    const PackageBuildResult build = BuildPackageFile(base_ + ".bin", PackagePath());
    EXPECT_EQ(build.result, "DB FILE OPEN ERROR");
    // A read error has to be told from the end of the file; taken for an end, it would give an
    // empty package and SUCCESS.
    EXPECT_NE(build.detail.find("Is a directory"), std::string::npos) << build.detail;
    EXPECT_FALSE(std::filesystem::exists(PackagePath()));
}

TEST_F(PackageBuild, PackageFileThatCannotBeCreated) {
    test::WriteText(base_ + ".bin", std::string(kHeading) + "1,0,0,1,0,0,0,a\n");
    // The list is good and the folder is missing, so the failure comes from the output side; the
    // builder does not create folders.
    EXPECT_EQ(BuildDatabasePackage(base_, program_.File("missing/")), "BIN FILE OPEN ERROR");

    const PackageBuildResult build =
        BuildPackageFile(base_ + ".bin", program_.File("missing/x.bin"));
    EXPECT_EQ(build.result, "BIN FILE OPEN ERROR");
    EXPECT_NE(build.detail.find("missing/x.bin"), std::string::npos) << build.detail;
}

// A regular file cut short is removed; a link named as the output stays.
TEST_F(PackageBuild, PackageCutShortIsReportedAndALinkKept) {
    std::string list = kHeading;
    for (int i = 0; i < 10000; ++i)  // more than one write buffer
        list += std::to_string(i) + ",1.5,2.5,1,0,0,0,a\n";
    test::WriteText(base_ + ".bin", list);
    // /dev/full opens for writing but refuses data with a full-disk error, which makes a write
    // failure repeatable.
    ASSERT_EQ(symlink("/dev/full", PackagePath().c_str()), 0);
    const PackageBuildResult build = BuildPackageFile(base_ + ".bin", PackagePath());
    EXPECT_EQ(build.result, "BIN FILE WRITE ERROR");
    EXPECT_NE(build.detail.find("Velmar210DB.bin"), std::string::npos) << build.detail;
    EXPECT_TRUE(std::filesystem::is_symlink(PackagePath()));
}

TEST_F(PackageBuild, ATileBeyondTheIndexCountIsRefused) {
    // x runs from 0.00 to 0.09, scaled 0 to 900, so the records share x tile 0 and their count
    // goes into one index entry. 65535 is the highest count 16 bits hold; one more would wrap to
    // 0.
    const auto listOf = [](int records) {
        std::string list = kHeading;
        list.reserve(records * 24);
        for (int i = 0; i < records; ++i)
            list += "1,0.0" + std::to_string(i % 10) + ",51.5,1,0,0,0,a\n";
        return list;
    };
    ASSERT_EQ(Build(listOf(65535)), "SUCCESS");
    const PackageContents contents = Contents();
    ASSERT_EQ(contents.tiles.size(), 1u);
    EXPECT_EQ(contents.tiles[0].count, 65535);

    // Without this the package of the first build would still be there and the last check would
    // fail.
    std::remove(PackagePath().c_str());
    test::WriteText(base_ + ".bin", listOf(65536));
    const PackageBuildResult build = BuildPackageFile(base_ + ".bin", PackagePath());
    EXPECT_EQ(build.result, "DB PACKAGE LIMIT ERROR");
    EXPECT_NE(build.detail.find("65536 records"), std::string::npos) << build.detail;
    EXPECT_FALSE(std::filesystem::exists(PackagePath()));
}

}  // namespace
}  // namespace velmar

// velmar-db check and velmar-db package give the update's verdict on the same
// lists: what the update refuses both refuse (with the same reason), and what
// it packages the tool packages byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/update_package.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using ::testing::HasSubstr;

// Standard error is kept apart so that refusals and notes can be checked in err and the verdict in
// out. The arguments reach the shell unquoted, so the paths in them must hold no blanks.
test::CommandRun Tool(const std::string& arguments) {
    return test::RunCommand(std::string(VELMAR_DIST_DIR) + "/velmar-db " + arguments,
                            test::ErrorOutput::Apart);
}

constexpr char kHeading[] = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
constexpr char kRecords[] =
    "1,4.8952,52.3702,1,50,2,90,Amsterdam\n"
    "2,-1.5,51.5,55,80,3,180,Bristol\n";

// Each list goes through three routes: the tool's check, the tool's package and a direct call of
// BuildUpdatePackage. A row with a refusal expects all three to give that reason; a row without
// one expects both packages to be equal byte for byte. A note is an accepted list's warning and
// must also appear on all three routes.
TEST(VelmarDbCheck, CheckPackageAndTheUpdateAgreeOnEveryList) {
    struct Case {
        const char* name;
        std::string list;
        std::string refusal;  // empty: accepted
        std::string note = "";
    };
    const std::string good = std::string(kHeading) + kRecords;
    // 300 000 cameras in 1000 tiles, more than the device holds.
    std::string tooBig = kHeading;
    char line[64];
    // Column and row repeat every 40 * 25 = 1000 cameras, which puts 300 into each tile. Camera 41
    // stands at x 4.15, y 50.15, and camera 1000 is back at 4.05, 50.05. The odd 0.05 keeps each
    // point in the middle of its tenth of a degree, away from rounding at the edges.
    for (int i = 0; i < 300000; ++i) {
        std::snprintf(line, sizeof line, "%d,%.2f,%.2f,1,50,2,90,\n", i, 4.05 + (i % 40) * 0.1,
                      50.05 + (i / 40 % 25) * 0.1);
        tooBig += line;
    }
    const std::vector<Case> cases = {
        {"good", good, ""},
        {"signs, blanks and a DOS end", std::string(kHeading) + "1, +4.9,52.3,1.0,50,2,90,x\n\x1A",
         ""},
        {"a trailer", good + "END\n", "", "line 4: 1 column"},
        {"a last line of 100 000 characters",
         good + "3,5,52,1,50,2,90," + std::string(100000, 'n') + "\n", "",
         "line 4: 60000 characters or more after column 7"},
        {"six columns", std::string(kHeading) + "1,4.9,52.3,1,50,2\n2,4.9,52.3,1,50,2\n",
         "line 2: 6 columns, a camera record has at least 8"},
        {"seven columns", std::string(kHeading) + "1,4.9,52.3,1,50,2,9\n2,4.9,52.3,1,50,2,9\n",
         "line 2: 7 columns, a camera record has at least 8"},
        {"heading only", kHeading, "holds no camera record"},
        {"empty", "", "holds no camera record"},
        {"cut in a line", good + "3,4.9,52", "the database ends in the middle of line 4"},
        {"line ends of old Macs",
         "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\r1,4.9,52.3,1,50,2,90,x\r2,5,52,1,50,2,90,y\r",
         ""},
        {"a minus sign U+2212",
         std::string(kHeading) + "1,\xE2\x88\x92"
                                 "1.5,51.5,1,50,2,90,x\n",
         ""},
        {"a Latin-1 NEL", std::string(kHeading) + "1,4.9,52.3,1,50,2,90,x\x85" + kRecords,
         "line 2: byte 0x85"},
        {"too big for the device", tooBig,
         "line 289517: the camera list holds 300000 cameras; the Velmar210 has room for about "
         "289515"},
        {"a byte above 127 after a value",
         std::string(kHeading) + "1,4.9\xFF,52.3,1,50,2,9,x\n" + kRecords,
         "column 2 (x) \"4.9\\xFF\" is no decimal number"},
    };
    test::TempDir dir;
    const std::string list = dir.File("list.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteText(list, c.list);
        const test::CommandRun check = Tool("check " + list);
        const test::CommandRun package = Tool("package " + list + " " + dir.File("tool.bin"));
        // The counter is shared by the whole process and outlives one round of the loop, while
        // every Tool call is a new process. Without the reset the two packages would not start
        // from the same number and the byte comparison below could fail.
        g_sequenceCounter = 1;  // as in the tool, a run of its own
        const PackageBuildResult update =
            BuildUpdatePackage(list, dir.File("update.bin"), "list.txt", false);
        if (!c.refusal.empty()) {
            EXPECT_EQ(check.exit, 1);
            EXPECT_THAT(check.err, HasSubstr(c.refusal));
            EXPECT_EQ(package.exit, 1);
            EXPECT_THAT(package.err, HasSubstr(c.refusal));
            EXPECT_EQ(update.result, kPackageNotCameraList);
            EXPECT_THAT(update.detail, HasSubstr(c.refusal));
            // The messages show the file's bytes escaped: valid text.
            EXPECT_EQ(check.err.find('\xFF'), std::string::npos);
            // A refused list has no package to compare, and the folder may still hold those of an
            // earlier case.
            continue;
        }
        EXPECT_EQ(check.exit, 0) << check.err;
        EXPECT_THAT(check.out, HasSubstr("cameras: an update can use it"));
        // These two must stop the test: the output names are reused for each case, so after a
        // failure the comparison could read packages left by an earlier list.
        ASSERT_EQ(package.exit, 0) << package.err;
        ASSERT_EQ(update.result, kPackageSuccess) << update.detail;
        EXPECT_EQ(test::ReadAll(dir.File("tool.bin")), test::ReadAll(dir.File("update.bin")));
        if (!c.note.empty()) {
            EXPECT_THAT(check.err, HasSubstr(c.note));
            EXPECT_THAT(package.err, HasSubstr(c.note));
            EXPECT_THAT(update.notice, HasSubstr(c.note));
        }
    }
}

TEST(VelmarDbCheck, EncryptedDatabasesAndTheUncheckedPackage) {
    test::TempDir dir;
    const std::string list = dir.File("list.txt");
    const std::string encrypted = dir.File("list_E.txt");
    test::WriteText(list, std::string(kHeading) + kRecords);
    ASSERT_EQ(Tool("encrypt " + list + " " + encrypted).exit, 0);
    // encrypt writes the manifest that proves the file whole.
    ASSERT_EQ(Tool("encrypt --date 2027-01-14 " + list + " " + encrypted).exit, 0);
    EXPECT_THAT(test::ReadText(encrypted + ".manifest"), HasSubstr("date=2027-01-14\ncameras=2\n"));
    const test::CommandRun good = Tool("check " + encrypted);
    EXPECT_EQ(good.exit, 0) << good.err;
    EXPECT_THAT(good.out, HasSubstr("encrypted camera database of 2027-01-14, 2 cameras, proven "
                                    "whole by its manifest"));
    // A release needs the manifest and a real list.
    EXPECT_EQ(Tool("check --release " + encrypted).exit, 0);
    ASSERT_EQ(Tool("sample --records 10 " + dir.File("sample.txt")).exit, 0);
    ASSERT_EQ(Tool("encrypt " + dir.File("sample.txt") + " " + dir.File("sample_E.txt")).exit, 0);
    EXPECT_THAT(Tool("check --release " + dir.File("sample_E.txt")).err,
                HasSubstr("cannot be released: it is the synthetic sample list"));
    // The date is well formed but no such day exists, and it is refused with status 1.
    EXPECT_EQ(Tool("encrypt --date 2027-02-30 " + list + " " + dir.File("x_E.txt")).exit, 1);

    // Cut by a whole number of cipher blocks, and by part of one.
    const std::vector<std::uint8_t> bytes = test::ReadAll(encrypted);
    struct Cut {
        std::size_t keep;
        std::string why;
    };
    // Each cut reaches a different test. Without the last 32 bytes whole blocks remain, so only
    // the broken third line, the Bristol record, gives the cut away. Taking 5 bytes leaves a
    // partial block. Keeping 32 leaves the check block alone, and 20 is not even that much.
    for (const Cut& cut : std::vector<Cut>{{bytes.size() - 32, "ends in the middle of line 3"},
                                           {bytes.size() - 5, "no whole number of cipher blocks"},
                                           {32,
                                            "it holds no camera list: nothing follows the "
                                            "check block"},
                                           {20, "shorter than the check block"}}) {
        test::WriteText(dir.File("cut_E.txt"),
                        std::string(bytes.begin(), bytes.begin() + static_cast<long>(cut.keep)));
        // From the second round on, the manifest copied in the round before is still there. It
        // would change the first check's message, and copy_file below throws when its target
        // exists. Removing a file that is absent is no error, so the first round passes too.
        std::filesystem::remove(dir.File("cut_E.txt.manifest"));
        const test::CommandRun run = Tool("check " + dir.File("cut_E.txt"));
        EXPECT_EQ(run.exit, 1);
        EXPECT_THAT(run.err, HasSubstr(cut.why));
        // With the manifest of the whole file, the same words for every cut.
        std::filesystem::copy_file(encrypted + ".manifest", dir.File("cut_E.txt.manifest"));
        // The size in the manifest is compared before the content is judged, so even the 20-byte
        // file gets this message and not the one about the check block.
        const test::CommandRun proven = Tool("check " + dir.File("cut_E.txt"));
        EXPECT_EQ(proven.exit, 1);
        EXPECT_THAT(proven.err, HasSubstr("the database file is incomplete or damaged: it has " +
                                          std::to_string(cut.keep) + " bytes, its manifest says " +
                                          std::to_string(bytes.size())));
    }
    // The file is whole and has its manifest here, so only the key can be at fault; the message
    // names both causes.
    const test::CommandRun wrongKey = Tool("check --key " + std::string(32, 'k') + " " + encrypted);
    EXPECT_EQ(wrongKey.exit, 1);
    EXPECT_THAT(wrongKey.err, HasSubstr("wrong key or damaged file"));

    // For experiments a refused list can still be packaged on request.
    test::WriteText(list, std::string(kHeading) + "1,4.9,52.3,1,50,2\n2,4.9,52.3,1,50,2\n");
    // The same six-column list is refused first and then packaged, so the option alone makes the
    // difference.
    EXPECT_EQ(Tool("package " + list + " " + dir.File("p.bin")).exit, 1);
    EXPECT_EQ(Tool("package --unchecked " + list + " " + dir.File("p.bin")).exit, 0);
}

}  // namespace
}  // namespace velmar

// velmar-db check and velmar-db package give the update's verdict on the same
// lists: what the update refuses both refuse (with the same reason), and what
// it packages the tool packages byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/update_package.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using ::testing::HasSubstr;

test::CommandRun Tool(const std::string& arguments) {
    return test::RunCommand(std::string(VELMAR_DIST_DIR) + "/velmar-db " + arguments,
                            test::ErrorOutput::Apart);
}

constexpr char kHeading[] = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
constexpr char kRecords[] =
    "1,4.8952,52.3702,1,50,2,90,Amsterdam\n"
    "2,-1.5,51.5,55,80,3,180,Bristol\n";

TEST(VelmarDbCheck, CheckPackageAndTheUpdateAgreeOnEveryList) {
    struct Case {
        const char* name;
        std::string list;
        std::string refusal;  // empty: accepted
        std::string note = "";
    };
    const std::string good = std::string(kHeading) + kRecords;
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
            continue;
        }
        EXPECT_EQ(check.exit, 0) << check.err;
        EXPECT_THAT(check.out, HasSubstr("cameras: an update can use it"));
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
    const test::CommandRun good = Tool("check " + encrypted);
    EXPECT_EQ(good.exit, 0) << good.err;
    EXPECT_THAT(good.out, HasSubstr("encrypted camera database, 2 cameras"));

    // Cut by a whole number of cipher blocks, and by part of one.
    const std::vector<std::uint8_t> bytes = test::ReadAll(encrypted);
    struct Cut {
        std::size_t keep;
        std::string why;
    };
    for (const Cut& cut : std::vector<Cut>{{bytes.size() - 32, "ends in the middle of line 3"},
                                           {bytes.size() - 5, "no whole number of cipher blocks"},
                                           {20, "shorter than the check block"}}) {
        test::WriteText(dir.File("cut_E.txt"),
                        std::string(bytes.begin(), bytes.begin() + static_cast<long>(cut.keep)));
        const test::CommandRun run = Tool("check " + dir.File("cut_E.txt"));
        EXPECT_EQ(run.exit, 1);
        EXPECT_THAT(run.err, HasSubstr(cut.why));
    }
    const test::CommandRun wrongKey = Tool("check --key " + std::string(32, 'k') + " " + encrypted);
    EXPECT_EQ(wrongKey.exit, 1);
    EXPECT_THAT(wrongKey.err, HasSubstr("wrong key or damaged file"));

    // For experiments a refused list can still be packaged on request.
    test::WriteText(list, std::string(kHeading) + "1,4.9,52.3,1,50,2\n2,4.9,52.3,1,50,2\n");
    EXPECT_EQ(Tool("package " + list + " " + dir.File("p.bin")).exit, 1);
    EXPECT_EQ(Tool("package --unchecked " + list + " " + dir.File("p.bin")).exit, 0);
}

}  // namespace
}  // namespace velmar

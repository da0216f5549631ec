// The line check of a decrypted camera list, apart from the package reader:
// which lines refuse a list (and say where), which pass, and that a trailer is
// left out of the package instead of becoming a camera.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/camera_list_check.h"
#include "dbpackage/package_reader.h"
#include "support/test_support.h"

namespace velmar {
namespace {

constexpr char kHeading[] = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
constexpr char kGood1[] = "1,4.8952,52.3702,1,50,2,90,Amsterdam\n";
constexpr char kGood2[] = "2,4.8960,52.3710,2,80,3,180,Amsterdam\n";

TEST(CameraListLines, AMalformedLineWithRecordsAfterItRefusesTheListWithItsLineNumber) {
    struct Case {
        std::string line;  // the list's second line, between two good records
        std::string why;   // the whole error
    };
    const std::vector<Case> cases = {
        {"GARBAGE LINE", "line 3: 1 column, a camera record has at least 8"},
        {"3,abc,def,11,110,2,358,z", "line 3: column 2 (x) \"abc\" is no decimal number"},
        // Seven columns: the reader would run on into the next line.
        {"3,25.0,60.1", "line 3: 3 columns, a camera record has at least 8"},
        {"3,4.9,52.3,1,50,2,90", "line 3: 7 columns, a camera record has at least 8"},
        {"3,4.9,52.3,1,50,2,90 ,x", "line 3: column 7 (direction) \"90 \" is no whole number"},
        {"3,4.9,52.3,1.5,50,2,90,x", "line 3: column 4 (type) \"1.5\" is no whole number"},
        {"3,4.9,52.3,,50,2,90,x", "line 3: column 4 (type) \"\" is no whole number"},
        {"3,4.9,52.3,1e2,50,2,90,x", "line 3: column 4 (type) \"1e2\" is no whole number"},
        // A tile number of a tenth of a unit must fit in 16 bits.
        {"3,3276.8,52.3,1,50,2,90,x", "line 3: column 2 (x) 3276.8 is outside -3276.7..3276.7"},
        {"3,4.9,-3277,1,50,2,90,x", "line 3: column 3 (y) -3277 is outside -3276.7..3276.7"},
        {"3,4.9,52.3,256,50,2,90,x", "line 3: column 4 (type) 256 is outside 0..255"},
        {"3,4.9,52.3,1,-1,2,90,x", "line 3: column 5 (column 5) -1 is outside 0..255"},
        {"3,4.9,52.3,1,50,300,90,x", "line 3: column 6 (column 6) 300 is outside 0..255"},
        {"3,4.9,52.3,1,50,2,361,x", "line 3: column 7 (direction) 361 is outside -180..360"},
        {"3,4.9,52.3,1,50,2,-181,x", "line 3: column 7 (direction) -181 is outside -180..360"},
        {std::string(100, '9') + ",4.9,52.3,1,50,2,90,x",
         "line 3: the identifier is longer than 99 characters"},
        {"3," + std::string(100, '1') + ",52.3,1,50,2,90,x",
         "line 3: column 2 (x) is longer than 99 characters"},
        {"3,4.9,52.3,1,50,2,90," + std::string(60000, 'n'), "line 3: 60000 characters or more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        const CameraListLines lines =
            CheckCameraListLines(std::string(kHeading) + kGood1 + c.line + "\n" + kGood2);
        EXPECT_EQ(lines.error, c.why);
    }
}

TEST(CameraListLines, WellFormedListsPassAndATrailerIsOnlyNoted) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t records;
        std::string notice;
        std::string error;
    };
    const std::string good = std::string(kHeading) + kGood1 + kGood2;
    const std::vector<Case> cases = {
        {"plain", good, 2, "", ""},
        {"CR LF, blank lines, blanks before values and cipher padding",
         "ID,X\r\n\r\n1, -4.5,.5,50,0,255,0,\r\n\n2,-3276.7,3276.7,55,1,1,-180,x\r\n" +
             std::string(17, '\0'),
         2, "", ""},
        {"last line without a line feed", good + "3,5,52,1,50,2,90,x", 3, "", ""},
        {"trailer line", good + "END OF LIST\n\n", 2,
         "line 4: 1 column, a camera record has at least 8", ""},
        {"trailer cut short", good + "3,25.0,60.1", 2,
         "line 4: 3 columns, a camera record has at least 8", ""},
        {"no heading", std::string(kGood1) + kGood2, 0, "",
         "line 1: a camera record where the heading belongs"},
        {"empty", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraListLines lines = CheckCameraListLines(c.text);
        EXPECT_EQ(lines.error, c.error);
        EXPECT_EQ(lines.notice, c.notice);
        if (c.error.empty()) {
            EXPECT_EQ(lines.records, c.records);
        }
    }
}

class UpdatePackage : public ::testing::Test {
protected:
    void SetUp() override { g_sequenceCounter = 1; }
    PackageBuildResult Build(std::string_view list) {
        test::WriteText(input_, list);
        return BuildUpdatePackage(input_, output_);
    }
    test::TempDir dir_;
    const std::string input_ = dir_.File("list.bin");
    const std::string output_ = dir_.File("package.bin");
};

TEST_F(UpdatePackage, ATrailerThatTheReaderWouldTakeForACameraIsLeftOutAndNoted) {
    // The reader takes "abc" for 0 and makes a camera at 0,0 of it; as a pair's
    // second camera it would also move the pairing counter.
    const PackageBuildResult build =
        Build(std::string(kHeading) + kGood1 + kGood2 + "3,abc,def,55,110,2,358,z");
    ASSERT_EQ(build.result, kPackageSuccess) << build.detail;
    EXPECT_EQ(build.recordCount, 2u);
    EXPECT_NE(build.notice.find("line 4: column 2 (x) \"abc\" is no decimal number"),
              std::string::npos)
        << build.notice;
    const package::PackageCheck check = package::ReadPackage(test::ReadAll(output_));
    EXPECT_TRUE(check.Consistent());
    EXPECT_EQ(check.contents.records.size(), 2u);
    EXPECT_EQ(g_sequenceCounter, 1);
}

TEST_F(UpdatePackage, AMalformedLineInsideRefusesAndWritesNoPackage) {
    const PackageBuildResult build =
        Build(std::string(kHeading) + kGood1 + "GARBAGE LINE\n" + kGood2);
    EXPECT_EQ(build.result, kPackageNotCameraList);
    EXPECT_NE(build.detail.find("line 3: 1 column"), std::string::npos) << build.detail;
    EXPECT_FALSE(std::filesystem::exists(output_));
}

// The decrypted list is opened as every working file is: what stands at its
// name in place of a file fails the build at once (a FIFO never holds it).
TEST_F(UpdatePackage, AnInputThatIsNoFileFailsAtOnceAndSaysWhatStandsThere) {
    const struct {
        const char* name;
        int (*make)(const char* path);
        const char* says;
    } cases[] = {
        {"FIFO", [](const char* path) { return ::mkfifo(path, 0600); }, "a FIFO stands there"},
        {"folder", [](const char* path) { return ::mkdir(path, 0700); }, "a folder stands there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(input_);
        ASSERT_EQ(c.make(input_.c_str()), 0);
        const PackageBuildResult build = BuildUpdatePackage(input_, output_);
        EXPECT_EQ(build.result, kPackageInputError);
        EXPECT_NE(build.detail.find(c.says), std::string::npos) << build.detail;
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

}  // namespace
}  // namespace velmar

// The check of a decrypted camera list: each line judged by the value the
// package reader takes from each column (accepted exactly when the reader
// reads what the line means), the list as a whole (its heading, a trailer, a
// list cut short), and the package an update builds from a checked list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/camera_list_check.h"
#include "dbpackage/camera_record_check.h"
#include "dbpackage/package_reader.h"
#include "dbpackage/update_package.h"
#include "support/test_support.h"

namespace velmar {
namespace {

constexpr char kHeading[] = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
constexpr char kGood1[] = "1,4.8952,52.3702,1,50,2,90,Amsterdam\n";
constexpr char kGood2[] = "2,4.8960,52.3710,2,80,3,180,Amsterdam\n";

// The record the package reader makes of a one-line list, or none.
std::optional<package::RecordEntry> ReadByTheReader(const std::string& line) {
    test::TempDir dir;
    test::WriteText(dir.File("list.txt"), std::string(kHeading) + line + "\n");
    const std::string output = dir.File("package.bin");
    const PackageBuildResult build = BuildPackageFile(dir.File("list.txt"), output);
    if (build.result != kPackageSuccess || build.recordCount != 1)
        return std::nullopt;
    return package::ReadPackage(test::ReadAll(output)).contents.records.at(0);
}

TEST(CameraRecordCheck, EachLineIsJudgedByWhatTheReaderTakesFromIt) {
    struct Case {
        std::string line;
        std::string why;  // empty: accepted
        // For an accepted line: the reader's record must be that of `same`.
        std::string same = "";
    };
    const std::string good = "3,4.9,52.3,1,50,2,90,x";
    const std::vector<Case> cases = {
        {good, ""},
        // What the reader passes over before a value, or reads as written.
        {"3,+4.9,+52.3,+1,+50,+2,+90,x", "", good},
        {"3, 4.9,\t52.3, 1,50,2,90,x", "", good},
        {"3,\xC2\xA0"
         "4.9,\xA0"
         "52.3,1,50,2,90,x",
         "", good},  // no-break spaces
        {"3,4.9,52.3,1.0,50.,2.00,90.0,x", "", good},
        {"3,4.9e0,5.23E1,1,50,2,90,x", "", good},
        {"3,1e-3,52.3,1,50,2,90,x", "", "3,0.001,52.3,1,50,2,90,x"},
        {"\"3 x\",4.9,52.3,1,50,2,90,\"any, thing\"\r", "", good},
        {"3,-3276.7,3276.7,255,0,255,-180,", "", ""},
        // A 0 with blanks after it: the reader empties the field and reads 0 too.
        {"3, 0 ,0.0 ,1,50,2,0\t,x", "", "3,0,0,1,50,2,0,x"},
        // What the reader would turn into another value.
        {"3,4.9,52.3,1,50,2,90 ,x",
         "column 7 (direction) \"90 \" is no whole number: the device would get \"\""},
        {"3,4 .9,52.3,1,50,2,90,x",
         "column 2 (x) \"4 .9\" is no decimal number: the device would get \".9\""},
        {"3,\"4.9\",52.3,1,50,2,90,x",
         "column 2 (x) \"\\x224.9\\x22\" is no decimal number: the device would get \"\""},
        {"3,4.9,52.3,+-1,50,2,90,x",
         "column 4 (type) \"+-1\" is no whole number: the device would get \"-1\""},
        {"3,1e+3,52.3,1,50,2,90,x",
         "column 2 (x) \"1e+3\" is no decimal number: the device would get \"3\""},
        {"3,4.9,52.3,1.5,50,2,90,x", "column 4 (type) \"1.5\" is no whole number"},
        {"3,4.9,52.3,1e2,50,2,90,x", "column 4 (type) \"1e2\" is no whole number"},
        {"3,4.9,52.3,,50,2,90,x", "column 4 (type) \"\" is no whole number"},
        {"3,abc,def,11,110,2,358,z", "column 2 (x) \"abc\" is no decimal number"},
        {"3,inf,52.3,1,50,2,90,x", "column 2 (x) \"inf\" is no decimal number"},
        {"3,0x10,52.3,1,50,2,90,x", "column 2 (x) \"0x10\" is no decimal number"},
        {"3,4.9,52.3,1,50,2,9\xE9,x",
         "column 7 (direction) \"9\\xE9\" is no whole number: the device would get \"\""},
        // Values outside what the package's fields hold.
        {"3,3276.8,52.3,1,50,2,90,x", "column 2 (x) \"3276.8\" is outside -3276.7..3276.7"},
        {"3,4.9,-3277,1,50,2,90,x", "column 3 (y) \"-3277\" is outside -3276.7..3276.7"},
        {"3,4.9,1e9,1,50,2,90,x", "column 3 (y) \"1e9\" is outside -3276.7..3276.7"},
        {"3,4.9,52.3,256,50,2,90,x", "column 4 (type) \"256\" is outside 0..255"},
        {"3,4.9,52.3,1,-1,2,90,x", "column 5 (column 5) \"-1\" is outside 0..255"},
        {"3,4.9,52.3,1,50,300,90,x", "column 6 (column 6) \"300\" is outside 0..255"},
        {"3,4.9,52.3,1,50,2,361,x", "column 7 (direction) \"361\" is outside -180..360"},
        {"3,4.9,52.3,1,50,2,-181,x", "column 7 (direction) \"-181\" is outside -180..360"},
        // Too few columns: the reader would run on into the next line.
        {"GARBAGE LINE", "1 column, a camera record has at least 8"},
        {"3,4.9,52.3,1,50,2,90", "7 columns, a camera record has at least 8"},
        // Fields the reader cannot finish.
        {std::string(100, '9') + ",4.9,52.3,1,50,2,90,x",
         "the identifier is longer than 99 characters"},
        {"3," + std::string(100, '1') + ",52.3,1,50,2,90,x",
         "column 2 (x) is longer than 99 characters"},
        {"3,4.9,52.3,1,50,2,90," + std::string(60000, 'n'),
         "60000 characters or more after column 7"},
        {"3,4.9,52.3,1,50,2,90," + std::string(59990, 'n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 48));
        EXPECT_EQ(CameraRecordProblem(c.line), c.why);
        if (!c.why.empty() || c.same.empty())
            continue;
        const auto read = ReadByTheReader(c.line);
        const auto meant = ReadByTheReader(c.same);
        ASSERT_TRUE(read && meant);
        EXPECT_EQ(std::tie(read->yScaled, read->xScaled, read->direction, read->column6, read->type,
                           read->column5),
                  std::tie(meant->yScaled, meant->xScaled, meant->direction, meant->column6,
                           meant->type, meant->column5));
    }
}

TEST(CameraListCheck, TheListAsAWholeWithItsHeadingTrailerAndEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted
        std::uint32_t records = 0;
        std::string notice = "";
    };
    const std::string good = std::string(kHeading) + kGood1 + kGood2;
    const std::vector<Case> cases = {
        {"plain", good, "", 2},
        {"CR LF, blank lines, blanks before values and cipher padding",
         "ID,X\r\n\r\n1, -4.5,.5,50,0,255,0,\r\n\n2,-3276.7,3276.7,55,1,1,-180,x\r\n" +
             std::string(17, '\0'),
         "", 2},
        {"a DOS end-of-file byte", good + "\x1A" + std::string(3, '\0'), "", 2},
        {"blanks after the last line feed", good + "  ", "", 2},
        {"trailer line", good + "END OF LIST\n\n", "", 2,
         "line 4: 1 column, a camera record has at least 8"},
        {"malformed line before the last", std::string(kHeading) + kGood1 + "GARBAGE\n" + kGood2,
         "line 3: 1 column, a camera record has at least 8"},
        {"last record cut in its note", good + "3,5,52,1,50,2,90,Amst",
         "the database ends in the middle of line 4: the file is incomplete"},
        {"cut within a value", good + "3,5,5",
         "the database ends in the middle of line 4: the file is incomplete"},
        {"cut between CR and LF", good + "3,5,52,1,50,2,90,x\r",
         "the database ends in the middle of line 4: the file is incomplete"},
        {"cut in the heading", "ID,X,Y",
         "the database ends in the middle of line 1: the file is incomplete"},
        {"a DOS end-of-file byte inside", good + "\x1A" + kGood1,
         "line 4: binary data (0x1A) at byte 114 (wrong key or damaged file)"},
        {"no heading", std::string(kGood1) + kGood2,
         "line 1: a camera record where the heading belongs"},
        {"no heading, a malformed first camera",
         "1,4.8952,52.3702,1,50,2,9x,A\n" + std::string(kGood2),
         "line 1: a camera record where the heading belongs (column 7 (direction) \"9x\" is no "
         "whole number)"},
        {"lines of no-break spaces are blank",
         std::string(kHeading) + "\xC2\xA0\n" + kGood1 + " \xA0\t\n" + kGood2 + "\xC2\xA0\n", "",
         2},
        {"heading only", kHeading, "holds no camera record"},
        {"empty", "", "holds no camera record"},
        {"padding only", std::string(32, '\0'), "holds no camera record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraListLines lines = CheckCameraList(c.text);
        EXPECT_EQ(lines.error, c.error);
        if (!c.error.empty())
            continue;
        EXPECT_EQ(lines.notice, c.notice);
        EXPECT_EQ(lines.records, c.records);
    }
}

class UpdatePackage : public ::testing::Test {
protected:
    void SetUp() override { g_sequenceCounter = 1; }
    PackageBuildResult Build(std::string_view list) {
        test::WriteText(input_, list);
        return BuildUpdatePackage(input_, output_, "Cameras_E.txt");
    }
    test::TempDir dir_;
    const std::string input_ = dir_.File("work.bin");
    const std::string output_ = dir_.File("package.bin");
};

TEST_F(UpdatePackage, ATrailerThatTheReaderWouldTakeForACameraIsLeftOutAndNoted) {
    // The reader takes "abc" for 0 and makes a camera at 0,0 of it; as a pair's
    // second camera it would also move the pairing counter.
    const std::string list = std::string(kHeading) + kGood1 + kGood2 + "3,abc,def,55,110,2,358,z\n";
    const PackageBuildResult build = Build(list);
    ASSERT_EQ(build.result, kPackageSuccess) << build.detail;
    EXPECT_EQ(build.recordCount, 2u);
    EXPECT_EQ(build.notice,
              "camera database Cameras_E.txt: line 4: column 2 (x) \"abc\" is no decimal number; "
              "the last line was left out");
    const package::PackageCheck check = package::ReadPackage(test::ReadAll(output_));
    EXPECT_TRUE(check.Consistent());
    EXPECT_EQ(check.contents.records.size(), 2u);
    EXPECT_EQ(g_sequenceCounter, 1);
    // The list itself is left as it was.
    EXPECT_EQ(test::ReadAll(input_).size(), list.size());
}

TEST_F(UpdatePackage, ARefusedListNamesTheFileTheUserKnowsAndWritesNoPackage) {
    for (const std::string& list : {std::string(kHeading) + kGood1 + "GARBAGE LINE\n" + kGood2,
                                    std::string(kHeading) + kGood1 + "2,4.8"}) {
        const PackageBuildResult build = Build(list);
        EXPECT_EQ(build.result, kPackageNotCameraList);
        EXPECT_EQ(build.detail.rfind("camera database Cameras_E.txt: ", 0), 0u) << build.detail;
        EXPECT_EQ(build.detail.find("work.bin"), std::string::npos) << build.detail;
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

// Every line end a text may carry ends a line, and a minus sign that is not
// ASCII is a minus: the package is that of the same list written with line
// feeds and "-". What cannot be read so is refused with its line.
TEST_F(UpdatePackage, LineEndsAndSignsAreReadAsAPersonMeansThem) {
    const std::vector<std::string> lines = {"ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE",
                                            "1,4.9,52.3,50,50,2,90,a", "2,-1.5,-51.5,55,80,3,-90,b",
                                            "3,5.1,52.4,1,50,2,270,c"};
    // The list with each line ended by ends[i % ends.size()], and "-" written as minus.
    auto list = [&](const std::vector<std::string>& ends, const std::string& minus) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            for (std::size_t at = line.find('-'); at != std::string::npos;
                 at = line.find('-', at + minus.size()))
                line.replace(at, 1, minus);
            text += line + ends[i % ends.size()];
        }
        return text;
    };
    g_sequenceCounter = 1;
    ASSERT_EQ(Build(list({"\n"}, "-")).result, kPackageSuccess);
    const std::vector<std::uint8_t> meant = test::ReadAll(output_);
    struct Case {
        const char* name;
        std::string text;
        std::string refusal = "";  // empty: the package of the list meant
    };
    const std::vector<Case> cases = {
        {"CR LF", list({"\r\n"}, "-")},
        {"CR alone (old Macs)", list({"\r"}, "-")},
        {"NEL (U+0085)", list({"\xC2\x85"}, "-")},
        {"LS (U+2028)", list({"\xE2\x80\xA8"}, "-")},
        {"PS (U+2029)", list({"\xE2\x80\xA9"}, "-")},
        {"mixed", list({"\r\n", "\r", "\xE2\x80\xA8", "\n"}, "-")},
        {"minus sign U+2212", list({"\n"}, "\xE2\x88\x92")},
        {"en dash U+2013", list({"\n"}, "\xE2\x80\x93")},
        {"Windows en dash 0x96", list({"\n"}, "\x96")},
        {"fullwidth hyphen-minus U+FF0D, CR alone", list({"\r"}, "\xEF\xBC\x8D")},
        {"Latin-1 NEL 0x85", list({"\n", "\x85"}, "-"),
         "line 2: byte 0x85 at byte 62 ends a line in Latin-1 text"},
        {"a control byte before a value",
         list({"\n"}, "-").replace(list({"\n"}, "-").find("5.1"), 0, "\x01"),
         "line 4: binary data (0x01) at byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sequenceCounter = 1;
        const PackageBuildResult build = Build(c.text);
        if (!c.refusal.empty()) {
            EXPECT_EQ(build.result, kPackageNotCameraList);
            EXPECT_NE(build.detail.find(c.refusal), std::string::npos) << build.detail;
            continue;
        }
        ASSERT_EQ(build.result, kPackageSuccess) << build.detail;
        EXPECT_EQ(build.recordCount, 3u);
        EXPECT_EQ(test::ReadAll(output_), meant);
        // Left unread, they are refused rather than passed to the reader.
        if (c.text.find('-') == std::string::npos || c.text.find("\r\n") == std::string::npos) {
            EXPECT_NE(CheckCameraList(c.text).error, "");
        }
    }
}

// What the package cannot hold is refused with the line where it overflows:
// a tile beyond the count of an index entry, a list beyond the device's room.
TEST_F(UpdatePackage, ListsThatDoNotFitThePackageOrTheDevice) {
    std::string oneTile = kHeading;
    for (int i = 0; i < 65536; ++i)
        oneTile += std::to_string(i) + ",4.91,52.31,1,50,2,90,\n";
    PackageBuildResult build = Build(oneTile);
    EXPECT_EQ(build.result, kPackageNotCameraList);
    EXPECT_NE(build.detail.find("line 65537: tile "), std::string::npos) << build.detail;
    EXPECT_NE(build.detail.find(" holds 65536 cameras; a tile holds at most 65535"),
              std::string::npos)
        << build.detail;

    // 300 000 cameras in 1000 tiles: 12 + 10 000 + 14 n bytes fit below the
    // date block for n up to 289 515.
    std::string tooBig = kHeading;
    char line[64];
    for (int i = 0; i < 300000; ++i) {
        std::snprintf(line, sizeof line, "%d,%.2f,%.2f,1,50,2,90,\n", i, 4.05 + (i % 40) * 0.1,
                      50.05 + (i / 40 % 25) * 0.1);
        tooBig += line;
    }
    build = Build(tooBig);
    EXPECT_EQ(build.result, kPackageNotCameraList);
    EXPECT_NE(build.detail.find("line 289517: the camera list holds 300000 cameras; the Velmar210 "
                                "has room for about 289515"),
              std::string::npos)
        << build.detail;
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
        const PackageBuildResult build = BuildUpdatePackage(input_, output_, "Cameras_E.txt");
        EXPECT_EQ(build.result, kPackageInputError);
        EXPECT_NE(build.detail.find(c.says), std::string::npos) << build.detail;
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

}  // namespace
}  // namespace velmar

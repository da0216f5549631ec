// velmar-db sample, package and inspect, and the sample database the program
// folder ships with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbpackage/package_reader.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

// Runs velmar-db from the program folder; its standard error is kept apart.
test::CommandRun Tool(const std::string& arguments) {
    // Joins the arguments into one shell command, so paths with blanks would fall apart into
    // several arguments.
    return test::RunCommand(std::string(VELMAR_DIST_DIR) + "/velmar-db " + arguments,
                            test::ErrorOutput::Apart);
}

// Splits at every comma and knows no quoting. An empty field in the middle is kept, but one after
// the last comma is lost: "a,b," gives two fields, not three. The test below relies on eight
// fields in a row, so each sample record needs a note that is not empty and holds no comma.
std::vector<std::vector<std::string>> CsvLines(const std::string& path) {
    std::istringstream text(test::ReadText(path));
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, ',');)
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

TEST(VelmarDbSample, RealisticListThatPackagesCleanly) {
    TempDir dir;
    const test::CommandRun sample = Tool("sample --records 4000 --seed 5 " + dir.File("list.txt"));
    ASSERT_EQ(sample.exit, 0) << sample.err;
    const auto lines = CsvLines(dir.File("list.txt"));
    // 4000 records and the heading. It stops the test because the lines below index into the rows.
    ASSERT_EQ(lines.size(), 4001u);
    EXPECT_EQ(lines[0][0], "ID");  // the heading

    std::set<int> types;
    std::map<std::pair<int, int>, int> perTile;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Also guards the column accesses up to index 6 in this round.
        ASSERT_EQ(lines[i].size(), 8u) << i;
        const double x = std::stod(lines[i][1]), y = std::stod(lines[i][2]);
        ASSERT_TRUE(x >= -180 && x <= 180 && y > -90 && y < 90) << i;
        const int type = std::stoi(lines[i][3]);
        types.insert(type);
        const int direction = std::stoi(lines[i][6]);
        EXPECT_TRUE(direction >= 0 && direction <= 359) << i;
        // Pairs stand on consecutive lines.
        if (type == 50) {
            // at() throws when a 50 is the last line and has no partner, so the test fails instead
            // of reading past the end.
            EXPECT_EQ(lines.at(i + 1)[3], "55") << i;
        }
        if (type == 55) {
            // The loop starts at 1, so i - 1 never goes below the heading's row.
            EXPECT_EQ(lines[i - 1][3], "50") << i;
        }
        // Tenths of a degree make the tile: y 52.37 counts under 523. The cast cuts towards zero,
        // so the tiles on both sides of zero fall together, which does not matter for finding a
        // crowded one.
        ++perTile[{static_cast<int>(y * 10), static_cast<int>(x * 10)}];
    }
    // Comparing whole sets demands that each of these types occurs in the 4000 records and that no
    // other does.
    EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 50, 55}));
    // Clustered around cities: the busiest tile holds far more than an even share.
    int busiest = 0;
    for (const auto& [tile, count] : perTile)
        busiest = std::max(busiest, count);
    EXPECT_GT(busiest, 20);

    const test::CommandRun package =
        Tool("package " + dir.File("list.txt") + " " + dir.File("p.bin"));
    ASSERT_EQ(package.exit, 0) << package.err;
    // The full count shows that packaging left no generated record out.
    EXPECT_THAT(package.out, HasSubstr("4000 records"));
    const test::CommandRun inspect = Tool("inspect " + dir.File("p.bin"));
    EXPECT_EQ(inspect.exit, 0) << inspect.err;
    EXPECT_THAT(inspect.out, HasSubstr("is consistent"));

    // The same seed gives the same list, another seed another one.
    ASSERT_EQ(Tool("sample --records 4000 --seed 5 " + dir.File("again.txt")).exit, 0);
    EXPECT_EQ(test::ReadAll(dir.File("again.txt")), test::ReadAll(dir.File("list.txt")));
    ASSERT_EQ(Tool("sample --records 4000 --seed 6 " + dir.File("other.txt")).exit, 0);
    // Without this, a generator that ignored its seed would pass the comparison above.
    EXPECT_NE(test::ReadAll(dir.File("other.txt")), test::ReadAll(dir.File("list.txt")));
}

TEST(VelmarDbInspect, ShowsAndChecksAPackage) {
    TempDir dir;
    // The first two cameras share tile y 522, x 2, and the third stands alone in y 525, x 5, which
    // makes two tiles for three records. Fractions such as 0.25 and 0.28125 are exact in binary,
    // so no rounding can move a camera to a neighbouring tile.
    test::WriteText(dir.File("list.txt"),
                    "ID,X,Y,TYPE,A,B,DIRECTION,NOTE\n"
                    "1,0.25,52.25,1,30,2,0,a\n"
                    "2,0.28125,52.28125,50,50,3,90,b\n"
                    "3,0.5,52.5,55,300,-1,270,c\n");
    // Values beyond the narrow fields, which the check would leave out: what
    // the reader makes of them is shown as it is.
    const test::CommandRun package =
        Tool("package --unchecked " + dir.File("list.txt") + " " + dir.File("p.bin"));
    ASSERT_EQ(package.exit, 0) << package.err;

    const test::CommandRun text = Tool("inspect " + dir.File("p.bin"));
    EXPECT_EQ(text.exit, 0);
    EXPECT_THAT(text.out, HasSubstr("format 1000, 2 tiles, 3 records, 74 bytes"));
    // The key holds the y tile in the upper 16 bits and the x tile in the lower: 522 is 0x020A and
    // 2 is 0x0002. Read as one decimal number that is 522 * 65536 + 2 = 34209794, the key in the
    // JSON below.
    EXPECT_THAT(text.out, HasSubstr("0x020A0002 (y 522, x 2)"));

    const test::CommandRun json = Tool("inspect --json " + dir.File("p.bin"));
    EXPECT_EQ(json.exit, 0);
    QJsonParseError error{};
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).object();
    // Stops with the raw output when it is no valid JSON; the lookups below would otherwise only
    // find empty values.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    EXPECT_TRUE(root["consistent"].toBool());
    EXPECT_EQ(root["header"].toObject(),
              (QJsonObject{{"format", 1000}, {"tiles", 2}, {"records", 3}}));
    // The tile with two cameras comes second although its records were first in the list. It
    // starts at offset 46 of 74, which leaves 28 bytes for its two records, 14 each.
    EXPECT_EQ(
        root["tiles"].toArray().at(1).toObject(),
        (QJsonObject{
            {"key", 34209794}, {"yTile", 522}, {"xTile", 2}, {"records", 2}, {"offset", 46}}));
    // This is the list's third camera, whose tile comes first. Coordinates are scaled by 10000:
    // 52.5 becomes 525000 and 0.5 becomes 5000. The out-of-range columns keep only their low byte:
    // 300 - 256 = 44, and -1 becomes 255. The direction 270 is shown as 90.
    EXPECT_EQ(root["records"].toArray().at(0).toObject(), (QJsonObject{{"yScaled", 525000},
                                                                       {"xScaled", 5000},
                                                                       {"direction", 90},
                                                                       {"column6", 255},
                                                                       {"type", 55},
                                                                       {"column5", 44},
                                                                       {"sequence", 1}}));

    // One more byte: the sizes no longer agree.
    std::vector<std::uint8_t> bytes = test::ReadAll(dir.File("p.bin"));
    bytes.push_back(0);
    test::WriteAll(dir.File("p.bin"), bytes);
    // The report is still printed in full for a damaged package; the exit status and the flag
    // carry the verdict, and the reason goes to standard error.
    const test::CommandRun spoilt = Tool("inspect --json " + dir.File("p.bin"));
    EXPECT_EQ(spoilt.exit, 1);
    EXPECT_THAT(spoilt.out, HasSubstr("\"consistent\": false"));
    EXPECT_THAT(spoilt.err,
                HasSubstr("the file is 75 bytes, its header (2 tiles, 3 records) says 74"));
}

TEST(VelmarDbPackage, FailuresAndUsageErrors) {
    TempDir dir;
    // A heading without records is enough, since none of the cases below gets as far as a finished
    // package.
    test::WriteText(dir.File("list.txt"), "ID,X,Y,TYPE,A,B,DIRECTION,NOTE\n");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string error;
    };
    // Status 2 marks a wrong command line, such as a missing argument or a count of zero; status 1
    // marks a run that failed on its files. The folder "no" is never made, so output below it
    // cannot be created.
    const std::vector<Case> cases = {
        {"package " + dir.File("missing.txt") + " " + dir.File("p.bin"), 1,
         "DB FILE OPEN ERROR: cannot read camera database"},
        {"package " + dir.File("list.txt") + " " + dir.File("no/p.bin"), 1,
         "cannot create " + dir.File("no/p.bin")},
        {"package " + dir.File("list.txt"), 2, "expected DECRYPTED.txt and OUT.bin"},
        {"inspect " + dir.File("missing.bin"), 1, "cannot open"},
        {"inspect", 2, "expected one package file"},
        {"sample --records 0 " + dir.File("s.txt"), 2, "--records must be a number"},
        {"sample --records 10 " + dir.File("no/s.txt"), 1, "cannot create"},
    };
    for (const Case& c : cases) {
        const test::CommandRun run = Tool(c.arguments);
        EXPECT_EQ(run.exit, c.exitCode) << c.arguments;
        EXPECT_THAT(run.err, HasSubstr(c.error)) << c.arguments;
    }
}

// Takes the shipped file through decryption, the checked packaging and the reader. No --unchecked
// is given, so the list must also pass the update's own rules.
TEST(ShippedDatabase, DecryptsIntoAListOfFiftyThousandCameras) {
    TempDir dir;
    const std::string shipped = std::string(VELMAR_DIST_DIR) + "/Velmar210DB_E.txt";
    const test::CommandRun decrypt = Tool("decrypt " + shipped + " " + dir.File("list.txt"));
    ASSERT_EQ(decrypt.exit, 0) << decrypt.err;
    const test::CommandRun packaging =
        Tool("package " + dir.File("list.txt") + " " + dir.File("p.bin"));
    ASSERT_EQ(packaging.exit, 0) << packaging.err;
    const package::PackageCheck check = package::ReadPackage(test::ReadAll(dir.File("p.bin")));
    // Checked ahead of the count because recordCount is only what the header claims; consistency
    // ties it to the size of the file.
    EXPECT_TRUE(check.Consistent());
    EXPECT_EQ(check.contents.header.recordCount, 50000u);
}

}  // namespace
}  // namespace velmar

// velmar-db sample, package and inspect, and the sample database the program
// folder ships with.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbpackage/package_reader.h"
#include "dbpackage/test_files.h"

namespace velmar {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

struct ToolRun {
    int exitCode = -1;
    std::string output;  // stdout
};

// Runs velmar-db from the program folder; stderr goes to errors.txt of dir.
ToolRun Tool(const TempDir& dir, const std::string& arguments) {
    const std::string command =
        std::string(VELMAR_DIST_DIR) + "/velmar-db " + arguments + " 2>" + dir.File("errors.txt");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    ToolRun run;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        run.output.append(chunk, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Errors(const TempDir& dir) {
    const std::vector<std::uint8_t> bytes = test::ReadFile(dir.File("errors.txt"));
    return {bytes.begin(), bytes.end()};
}

std::vector<std::vector<std::string>> CsvLines(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test::ReadFile(path);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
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
    ASSERT_EQ(Tool(dir, "sample --records 4000 --seed 5 " + dir.File("list.txt")).exitCode, 0)
        << Errors(dir);
    const auto lines = CsvLines(dir.File("list.txt"));
    ASSERT_EQ(lines.size(), 4001u);
    EXPECT_EQ(lines[0][0], "ID");  // the heading

    std::set<int> types;
    std::map<std::pair<int, int>, int> perTile;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 8u) << i;
        const double x = std::stod(lines[i][1]), y = std::stod(lines[i][2]);
        ASSERT_TRUE(x >= -180 && x <= 180 && y > -90 && y < 90) << i;
        const int type = std::stoi(lines[i][3]);
        types.insert(type);
        const int direction = std::stoi(lines[i][6]);
        EXPECT_TRUE(direction >= 0 && direction <= 359) << i;
        // Pairs stand on consecutive lines.
        if (type == 50) {
            EXPECT_EQ(lines.at(i + 1)[3], "55") << i;
        }
        if (type == 55) {
            EXPECT_EQ(lines[i - 1][3], "50") << i;
        }
        ++perTile[{static_cast<int>(y * 10), static_cast<int>(x * 10)}];
    }
    EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 50, 55}));
    // Clustered around cities: the busiest tile holds far more than an even share.
    int busiest = 0;
    for (const auto& [tile, count] : perTile)
        busiest = std::max(busiest, count);
    EXPECT_GT(busiest, 20);

    const ToolRun package = Tool(dir, "package " + dir.File("list.txt") + " " + dir.File("p.bin"));
    ASSERT_EQ(package.exitCode, 0) << Errors(dir);
    EXPECT_THAT(package.output, HasSubstr("4000 records"));
    const ToolRun inspect = Tool(dir, "inspect " + dir.File("p.bin"));
    EXPECT_EQ(inspect.exitCode, 0) << Errors(dir);
    EXPECT_THAT(inspect.output, HasSubstr("is consistent"));

    // The same seed gives the same list, another seed another one.
    ASSERT_EQ(Tool(dir, "sample --records 4000 --seed 5 " + dir.File("again.txt")).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.File("again.txt")), test::ReadFile(dir.File("list.txt")));
    ASSERT_EQ(Tool(dir, "sample --records 4000 --seed 6 " + dir.File("other.txt")).exitCode, 0);
    EXPECT_NE(test::ReadFile(dir.File("other.txt")), test::ReadFile(dir.File("list.txt")));
}

TEST(VelmarDbInspect, ShowsAndChecksAPackage) {
    TempDir dir;
    test::WriteFile(dir.File("list.txt"),
                    "ID,X,Y,TYPE,A,B,DIRECTION,NOTE\n"
                    "1,0.25,52.25,1,30,2,0,a\n"
                    "2,0.28125,52.28125,50,50,3,90,b\n"
                    "3,0.5,52.5,55,300,-1,270,c\n");
    ASSERT_EQ(Tool(dir, "package " + dir.File("list.txt") + " " + dir.File("p.bin")).exitCode, 0)
        << Errors(dir);

    const ToolRun text = Tool(dir, "inspect " + dir.File("p.bin"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_THAT(text.output, HasSubstr("format 1000, 2 tiles, 3 records, 74 bytes"));
    EXPECT_THAT(text.output, HasSubstr("0x020A0002 (y 522, x 2)"));

    const ToolRun json = Tool(dir, "inspect --json " + dir.File("p.bin"));
    EXPECT_EQ(json.exitCode, 0);
    QJsonParseError error{};
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.output), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.output;
    EXPECT_TRUE(root["consistent"].toBool());
    EXPECT_EQ(root["header"].toObject(),
              (QJsonObject{{"format", 1000}, {"tiles", 2}, {"records", 3}}));
    EXPECT_EQ(
        root["tiles"].toArray().at(1).toObject(),
        (QJsonObject{
            {"key", 34209794}, {"yTile", 522}, {"xTile", 2}, {"records", 2}, {"offset", 46}}));
    EXPECT_EQ(root["records"].toArray().at(0).toObject(), (QJsonObject{{"yScaled", 525000},
                                                                       {"xScaled", 5000},
                                                                       {"direction", 90},
                                                                       {"column6", 255},
                                                                       {"type", 55},
                                                                       {"column5", 44},
                                                                       {"sequence", 1}}));

    // One more byte: the sizes no longer agree.
    std::vector<std::uint8_t> bytes = test::ReadFile(dir.File("p.bin"));
    bytes.push_back(0);
    test::WriteFile(dir.File("p.bin"), std::string(bytes.begin(), bytes.end()));
    const ToolRun spoilt = Tool(dir, "inspect --json " + dir.File("p.bin"));
    EXPECT_EQ(spoilt.exitCode, 1);
    EXPECT_THAT(spoilt.output, HasSubstr("\"consistent\": false"));
    EXPECT_THAT(Errors(dir),
                HasSubstr("the file is 75 bytes, its header (2 tiles, 3 records) says 74"));
}

TEST(VelmarDbPackage, FailuresAndUsageErrors) {
    TempDir dir;
    test::WriteFile(dir.File("list.txt"), "ID,X,Y,TYPE,A,B,DIRECTION,NOTE\n");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"package " + dir.File("missing.txt") + " " + dir.File("p.bin"), 1,
         "DB FILE OPEN ERROR: cannot open camera list"},
        {"package " + dir.File("list.txt") + " " + dir.File("no/p.bin"), 1,
         "cannot create " + dir.File("no/p.bin")},
        {"package " + dir.File("list.txt"), 2, "expected DECRYPTED.txt and OUT.bin"},
        {"inspect " + dir.File("missing.bin"), 1, "cannot open"},
        {"inspect", 2, "expected one package file"},
        {"sample --records 0 " + dir.File("s.txt"), 2, "--records must be a number"},
        {"sample --records 10 " + dir.File("no/s.txt"), 1, "cannot create"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_THAT(Errors(dir), HasSubstr(c.error)) << c.arguments;
    }
}

TEST(ShippedDatabase, DecryptsIntoAListOfFiftyThousandCameras) {
    TempDir dir;
    const std::string shipped = std::string(VELMAR_DIST_DIR) + "/Velmar210DB_E.txt";
    ASSERT_EQ(Tool(dir, "decrypt " + shipped + " " + dir.File("list.txt")).exitCode, 0)
        << Errors(dir);
    ASSERT_EQ(Tool(dir, "package " + dir.File("list.txt") + " " + dir.File("p.bin")).exitCode, 0)
        << Errors(dir);
    const package::PackageCheck check = package::ReadPackage(test::ReadFile(dir.File("p.bin")));
    EXPECT_TRUE(check.Consistent());
    EXPECT_EQ(check.contents.header.recordCount, 50000u);
}

}  // namespace
}  // namespace velmar

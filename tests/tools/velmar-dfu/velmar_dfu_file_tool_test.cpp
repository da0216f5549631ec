// velmar-dfu file-make and file-info, run from the program folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/dfu/dfuse_format.h"
#include "dfu/test_dfuse_fixtures.h"

namespace velmar {
namespace {

// Runs the installed tool; error messages are expected in out too, where the failure cases search
// for them.
test::CommandRun Tool(const std::string& arguments) {
    return test::RunCommand(std::string(VELMAR_DIST_DIR) + "/velmar-dfu " + arguments);
}

// The file made by the tool is compared byte for byte with what SerializeDfuse gives for the same
// content, and only then used as input for file-info, so a fault in making is not mistaken for one
// in reading.
TEST(VelmarDfuFileTool, MakesAFileThatInfoDescribes) {
    test::TempDir dir;
    test::WriteAll(dir.File("id.bin"), test::Ramp(20));
    test::WriteAll(dir.File("empty.bin"), {});
    const std::string out = dir.File("made.dfu");

    // Both ADDR:FILE arguments go into a single image, as elements in the order given. The empty
    // file is kept as an element without data, not dropped.
    test::CommandRun make = Tool("file-make --alt 1 0x3FB000:" + dir.File("id.bin") +
                                 " 0:" + dir.File("empty.bin") + " -o " + out);
    ASSERT_EQ(make.exit, 0) << make.out;
    DfuseFile expected;
    expected.images.push_back(
        {1, "", {test::Element(0x3FB000, test::Ramp(20)), test::Element(0, {})}});
    EXPECT_EQ(test::ReadAll(out), SerializeDfuse(expected).value());

    test::CommandRun info = Tool("file-info " + out);
    ASSERT_EQ(info.exit, 0) << info.out;
    EXPECT_NE(info.out.find("target 0: alternate 1, name \"\", 2 element(s)"), std::string::npos)
        << info.out;
    // The end address is inclusive: 0x3FB000 + 20 - 1 = 0x3FB013.
    EXPECT_NE(info.out.find("element 0: 0x003FB000, 20 bytes (to 0x003FB013)"), std::string::npos)
        << info.out;

    test::CommandRun json = Tool("file-info --json " + out);
    ASSERT_EQ(json.exit, 0) << json.out;
    // JSON has no hexadecimal numbers, so 0x3FB000 appears as 4173824.
    EXPECT_NE(json.out.find("\"address\": 4173824"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"alternate\": 1"), std::string::npos) << json.out;
}

TEST(VelmarDfuFileTool, FailsWithTheFailedCheckOrAUsageError) {
    test::TempDir dir;
    auto bytes = SerializeDfuse(test::SeveralTargets()).value();
    // The last four bytes are the CRC and the length stands just before them. The CRC is not
    // recomputed and no longer matches either, yet the message has to name the length.
    bytes[bytes.size() - 5] = 17;  // suffix length
    test::WriteAll(dir.File("damaged.dfu"), bytes);
    test::WriteAll(dir.File("a.bin"), {1});

    // Exit code 1 is for files that cannot be read or are damaged, 2 for wrong usage. The
    // alternate setting is one byte in a DfuSe file, so 256 is the first value that does not fit.
    const struct {
        std::string arguments;
        int exit;
        const char* message;
    } cases[] = {
        {"file-info " + dir.File("damaged.dfu"), 1, "suffix: length is 17, expected 16"},
        {"file-info " + dir.File("missing.dfu"), 1, "No such file"},
        {"file-info", 2, "expected one FILE"},
        {"file-make 0:" + dir.File("a.bin"), 2, "missing -o"},
        {"file-make --alt 256 0:" + dir.File("a.bin") + " -o " + dir.File("x.dfu"), 2, "--alt"},
        {"file-make zz:" + dir.File("a.bin") + " -o " + dir.File("x.dfu"), 2, "expected ADDR:FILE"},
        {"file-make 0:" + dir.File("missing.bin") + " -o " + dir.File("x.dfu"), 1, "No such file"},
        {"no-such-command", 2, "'no-such-command' is not a command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::CommandRun run = Tool(c.arguments);
        EXPECT_EQ(run.exit, c.exit) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace velmar

// Output files are written whole or not at all: what is left on disk after a
// command failed, and what a special target becomes.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kDb = std::string(VELMAR_DIST_DIR) + "/velmar-db";
const std::string kDfu = std::string(VELMAR_DIST_DIR) + "/velmar-dfu";

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

// Every name in the folder: a temporary file left behind would show.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunCommand(kDb + " sample --records 50 " + dir_.File("list.txt")).exit, 0);
        ASSERT_EQ(
            RunCommand(kDb + " encrypt " + dir_.File("list.txt") + " " + dir_.File("list_E.txt"))
                .exit,
            0);
        WriteAll(dir_.File("out"), Bytes("old contents"));
    }
    std::string File(const std::string& name) const { return dir_.File(name); }
    TempDir dir_;
};

// A failing command leaves an existing target exactly as it was, and no
// temporary file beside it.
TEST_F(OutputFiles, AnExistingTargetIsKeptWhenTheCommandFails) {
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {kDb + " decrypt --key wrong-key " + File("list_E.txt") + " " + File("out"),
         "is not text: a wrong key"},
        {kDb + " decrypt " + File("list.txt") + " " + File("out"), "cannot be Correctly Decrypted"},
        {kDb + " decrypt " + File("missing") + " " + File("out"), "Cannot open File"},
        {kDb + " encrypt --mode ofb " + File("list.txt") + " " + File("out"), "--mode"},
        {kDb + " package " + File("missing") + " " + File("out"), "DB FILE OPEN ERROR"},
        {kDfu + " file-make 0:" + File("missing") + " -o " + File("out"), "No such file"},
        {kDfu + " upload --emulate 0x3FFFF0:32 -o " + File("out"), "no sector at 0x00400000"},
        // A file-size limit stops the write halfway.
        {"ulimit -f 4; " + kDb + " sample --records 20000 " + File("out"), "File too large"},
        {"ulimit -f 4; " + kDb + " decrypt --raw " + File("list_E.txt") + " " + File("out"),
         "Cannot write File " + File("out")},
    };
    for (const auto& c : cases) {
        const CommandRun run = RunCommand("sh -c '" + c.command + "'");
        EXPECT_EQ(run.exit, 1) << c.command << "\n" << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.message)) << c.command;
        EXPECT_EQ(Text(File("out")), "old contents") << c.command;
        // (encrypt wrote the database's manifest beside it.)
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"list.txt", "list_E.txt",
                                                         "list_E.txt.manifest", "out"}))
            << c.command;
    }
}

// The target is replaced only when everything was written; its permissions
// stay, a new file gets the usual ones, a decrypted one is the owner's alone.
TEST_F(OutputFiles, ASuccessReplacesTheTargetWithItsPermissions) {
    ::chmod(File("out").c_str(), 0640);
    ASSERT_EQ(RunCommand(kDb + " sample --records 5 " + File("out")).exit, 0);
    EXPECT_THAT(Text(File("out")), HasSubstr(","));
    EXPECT_EQ(Mode(File("out")), 0640u);

    ASSERT_EQ(
        RunCommand("umask 022; " + kDb + " encrypt " + File("list.txt") + " " + File("new_E.txt"))
            .exit,
        0);
    EXPECT_EQ(Mode(File("new_E.txt")), 0644u);
    ASSERT_EQ(RunCommand(kDb + " decrypt " + File("list_E.txt") + " " + File("out")).exit, 0);
    EXPECT_EQ(Mode(File("out")), 0600u);
}

// A link named as the output stays a link: its target file is replaced on
// success and kept on failure.
TEST_F(OutputFiles, ALinkStaysALink) {
    fs::create_symlink("out", File("link"));
    EXPECT_EQ(
        RunCommand(kDb + " decrypt --key wrong " + File("list_E.txt") + " " + File("link")).exit,
        1);
    EXPECT_TRUE(fs::is_symlink(File("link")));
    EXPECT_EQ(Text(File("out")), "old contents");

    ASSERT_EQ(RunCommand(kDb + " decrypt " + File("list_E.txt") + " " + File("link")).exit, 0);
    EXPECT_TRUE(fs::is_symlink(File("link")));
    EXPECT_THAT(Text(File("out")), HasSubstr(Text(File("list.txt")).substr(0, 40)));
}

// A device node or a pipe is written directly and never removed, also when
// the write fails.
TEST_F(OutputFiles, DeviceNodesAndPipesAreWrittenDirectlyAndKept) {
    fs::create_symlink("/dev/full", File("full"));
    for (const std::string& command : {kDb + " sample --records 2000 " + File("full"),
                                       kDb + " package " + File("list.txt") + " " + File("full"),
                                       kDb + " encrypt " + File("list.txt") + " /dev/full",
                                       kDfu + " upload --emulate 0:4096 -o " + File("full")}) {
        const CommandRun run = RunCommand(command);
        EXPECT_EQ(run.exit, 1) << command << "\n" << run.out;
        EXPECT_TRUE(fs::is_symlink(File("full"))) << command;
    }

    ASSERT_EQ(::mkfifo(File("pipe").c_str(), 0600), 0);
    const CommandRun piped = RunCommand("cat " + File("pipe") + " > " + File("copy") + " & " + kDb +
                                        " sample --records 5 " + File("pipe") + "; wait");
    EXPECT_EQ(piped.exit, 0) << piped.out;
    EXPECT_TRUE(fs::is_fifo(File("pipe")));
    EXPECT_EQ(Text(File("copy")).substr(0, 20), Text(File("list.txt")).substr(0, 20));
}

}  // namespace
}  // namespace velmar::test

// The velmar-db encrypt and decrypt commands, run as the user runs them.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "crypto/rijndael.h"
#include "platform/config.h"
#include "crypto/test_support.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct ToolRun {
    int exitCode;
    std::string output;  // stdout and stderr together
};

ToolRun RunTool(const std::string& program, const std::string& arguments) {
    const std::string command = program + " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    ToolRun run{-1, {}};
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        run.output.append(chunk, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class VelmarDbTool : public ScratchFolder {
protected:
    ToolRun Tool(const std::string& arguments) { return RunTool(tool_, arguments); }
    std::string tool_ = std::string(VELMAR_DIST_DIR) + "/velmar-db";
};

TEST_F(VelmarDbTool, ProgramFolderHoldsTheDatabaseKey) {
    EXPECT_EQ(ReadDatabaseKey(VELMAR_DIST_DIR).size(), kDatabaseKeyLength);
}

TEST_F(VelmarDbTool, DefaultsAreTheDatabaseSettings) {
    WriteFile(Path("plain"), Pattern(1000));
    const ToolRun encrypt = Tool("encrypt " + Path("plain") + " " + Path("encrypted"));
    ASSERT_EQ(encrypt.exitCode, 0) << encrypt.output;

    // The same file as the cipher makes with the database settings.
    CRijndael cipher;
    cipher.SetKey(ReadDatabaseKey(VELMAR_DIST_DIR), Bytes(32, 0), 32, 32, CRijndael::ECB,
                  CRijndael::ZEROES);
    cipher.EncryptFile(Path("plain"), Path("expected"));
    EXPECT_EQ(ReadFile(Path("encrypted")), ReadFile(Path("expected")));

    const ToolRun decrypt = Tool("decrypt --raw " + Path("encrypted") + " " + Path("decrypted"));
    ASSERT_EQ(decrypt.exitCode, 0) << decrypt.output;
    Bytes expected = Pattern(1000);
    expected.resize(1024, 0);
    EXPECT_EQ(ReadFile(Path("decrypted")), expected);
}

TEST_F(VelmarDbTool, OptionsChooseTheOtherSettings) {
    WriteFile(Path("plain"), Pattern(100));
    const std::string options =
        "--key secret --key-length 24 --block-size 16 --mode cbc --padding count --chain "
        "000102030405060708090a0b0c0d0e0f ";
    ASSERT_EQ(Tool("encrypt " + options + Path("plain") + " " + Path("encrypted")).exitCode, 0);

    CRijndael cipher;
    cipher.SetKey("secret", FromHex("000102030405060708090a0b0c0d0e0f"), 24, 16, CRijndael::CBC,
                  CRijndael::PADCOUNT);
    cipher.EncryptFile(Path("plain"), Path("expected"));
    EXPECT_EQ(ReadFile(Path("encrypted")), ReadFile(Path("expected")));

    ASSERT_EQ(
        Tool("decrypt --raw " + options + Path("encrypted") + " " + Path("decrypted")).exitCode, 0);
    Bytes expected = Pattern(100);
    expected.resize(112, 12);
    EXPECT_EQ(ReadFile(Path("decrypted")), expected);
}

TEST_F(VelmarDbTool, ErrorsGiveAMessageAndANonZeroExit) {
    WriteFile(Path("plain"), Pattern(10));
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"", 2, "velmar-db: missing command"},
        {"frobnicate", 2, "'frobnicate' is not a command"},
        {"encrypt " + Path("plain"), 2, "expected IN and OUT"},
        {"encrypt --colour red a b", 2, "colour"},
        {"decrypt " + Path("missing") + " " + Path("out"), 1,
         "FileCrypt ERROR: Cannot open File " + Path("missing") + "!"},
        {"decrypt " + Path("plain") + " " + Path("out"), 1,
         "FileCrypt ERROR: File " + Path("plain") + " cannot be Correctly Decrypted!"},
        {"encrypt --block-size 20 a b", 1, "--block-size must be 16, 24 or 32, not \"20\""},
        {"encrypt --mode ofb a b", 1, "--mode \"ofb\" is not one of ecb, cbc, cfb"},
        {"encrypt --padding none a b", 1, "--padding \"none\" is not one of zero, space, count"},
        {"encrypt --mode cbc --chain 00zz a b", 1, "--chain is not hexadecimal"},
        {"encrypt --block-size 16 --chain 0011 a b", 1, "--chain holds 2 bytes; the block is 16"},
        {"encrypt --key '' a b", 1, "--key is empty"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.message)) << c.arguments;
    }
}

TEST_F(VelmarDbTool, HelpListsTheCommandsAndTheirOptions) {
    const ToolRun help = Tool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.output, HasSubstr("encrypt"));
    EXPECT_THAT(help.output, HasSubstr("decrypt"));
    const ToolRun commandHelp = Tool("decrypt --help");
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_THAT(commandHelp.output, HasSubstr("Usage: velmar-db decrypt"));
    EXPECT_THAT(commandHelp.output, HasSubstr("--block-size"));
}

TEST_F(VelmarDbTool, MissingConfigurationNamesTheFile) {
    // A program folder without the configuration file.
    fs::copy_file(tool_, Path("velmar-db"));
    WriteFile(Path("plain"), Pattern(10));
    const ToolRun run = RunTool(Path("velmar-db"), "encrypt " + Path("plain") + " " + Path("out"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.output, HasSubstr(Path("DFUpdate_corvane.conf")));
    EXPECT_FALSE(fs::exists(Path("out")));
}

}  // namespace
}  // namespace velmar::test

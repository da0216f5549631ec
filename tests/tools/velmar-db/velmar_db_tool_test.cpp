// The velmar-db encrypt and decrypt commands, run as the user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/crypto_test_helpers.h"
#include "crypto/rijndael.h"
#include "platform/config.h"
#include "support/test_support.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test a temporary directory of its own, while the tool itself runs from the program
// folder and so finds the configuration file that lies beside it. Error texts are looked for in
// out along with normal output, so Tool has to return both there.
class VelmarDbTool : public ::testing::Test {
protected:
    CommandRun Tool(const std::string& arguments) { return RunCommand(tool_ + " " + arguments); }
    std::string tool_ = std::string(VELMAR_DIST_DIR) + "/velmar-db";
    TempDir dir_;
};

// DefaultsAreTheDatabaseSettings builds its expected file from this same key, so a key of the
// wrong length shows here first.
TEST_F(VelmarDbTool, ProgramFolderHoldsTheDatabaseKey) {
    EXPECT_EQ(ReadDatabaseKey(VELMAR_DIST_DIR).size(), kDatabaseKeyLength);
}

TEST_F(VelmarDbTool, DefaultsAreTheDatabaseSettings) {
    WriteAll(dir_.File("plain"), Pattern(1000));
    const CommandRun encrypt = Tool("encrypt " + dir_.File("plain") + " " + dir_.File("encrypted"));
    ASSERT_EQ(encrypt.exit, 0) << encrypt.out;

    // The same file as the cipher makes with the database settings.
    CRijndael cipher;
    // The two numbers are the key length and the block size, in that order, both 32 bytes. ECB
    // encrypts each block by itself, so the chain has no effect on the result; it is only given
    // the length of a block.
    cipher.SetKey(ReadDatabaseKey(VELMAR_DIST_DIR), Bytes(32, 0), 32, 32, CRijndael::ECB,
                  CRijndael::ZEROES);
    cipher.EncryptFile(dir_.File("plain"), dir_.File("expected"));
    EXPECT_EQ(ReadAll(dir_.File("encrypted")), ReadAll(dir_.File("expected")));

    const CommandRun decrypt =
        Tool("decrypt --raw " + dir_.File("encrypted") + " " + dir_.File("decrypted"));
    ASSERT_EQ(decrypt.exit, 0) << decrypt.out;
    Bytes expected = Pattern(1000);
    // With --raw the padding stays in the output. 1000 bytes need 32 blocks of 32 bytes, so 24
    // zero bytes follow the data, up to 1024.
    expected.resize(1024, 0);
    EXPECT_EQ(ReadAll(dir_.File("decrypted")), expected);
}

TEST_F(VelmarDbTool, OptionsChooseTheOtherSettings) {
    WriteAll(dir_.File("plain"), Pattern(100));
    // Each option differs from its default, so one that the tool ignored would change the output.
    // The chain's 32 hex digits make 16 bytes, exactly one block, and the trailing space separates
    // the options from the file names appended below.
    const std::string options =
        "--key secret --key-length 24 --block-size 16 --mode cbc --padding count --chain "
        "009e604a6e419cd6a010ed980eea3d8a ";
    ASSERT_EQ(Tool("encrypt " + options + dir_.File("plain") + " " + dir_.File("encrypted")).exit,
              0);

    CRijndael cipher;
    cipher.SetKey("secret", FromHex("009e604a6e419cd6a010ed980eea3d8a"), 24, 16, CRijndael::CBC,
                  CRijndael::PADCOUNT);
    cipher.EncryptFile(dir_.File("plain"), dir_.File("expected"));
    EXPECT_EQ(ReadAll(dir_.File("encrypted")), ReadAll(dir_.File("expected")));

    ASSERT_EQ(
        Tool("decrypt --raw " + options + dir_.File("encrypted") + " " + dir_.File("decrypted"))
            .exit,
        0);
    Bytes expected = Pattern(100);
    // Count padding fills the last block with bytes that hold the number of bytes added: 100 bytes
    // take 7 blocks of 16, which is 112, so 12 bytes of value 12 follow.
    expected.resize(112, 12);
    EXPECT_EQ(ReadAll(dir_.File("decrypted")), expected);
}

TEST_F(VelmarDbTool, ErrorsGiveAMessageAndANonZeroExit) {
    WriteAll(dir_.File("plain"), Pattern(10));
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 2 stands for a command line that cannot be understood, 1 for a bad option value or
    // a file that fails. The plain file has 10 bytes, which is no whole number of 32-byte blocks,
    // so decrypt refuses it. The test never creates a and b, yet the option's error has to be the
    // one reported. The quotes after --key pass an empty argument through the shell.
    const Case cases[] = {
        {"", 2, "velmar-db: missing command"},
        {"frobnicate", 2, "'frobnicate' is not a command"},
        {"encrypt " + dir_.File("plain"), 2, "expected IN and OUT"},
        {"encrypt --colour red a b", 2, "colour"},
        {"decrypt " + dir_.File("missing") + " " + dir_.File("out"), 1,
         "FileCrypt ERROR: Cannot open File " + dir_.File("missing") + "!"},
        {"decrypt " + dir_.File("plain") + " " + dir_.File("out"), 1,
         "FileCrypt ERROR: File " + dir_.File("plain") + " cannot be Correctly Decrypted!"},
        {"encrypt --block-size 20 a b", 1, "--block-size must be 16, 24 or 32, not \"20\""},
        {"encrypt --mode ofb a b", 1, "--mode \"ofb\" is not one of ecb, cbc, cfb"},
        {"encrypt --padding none a b", 1, "--padding \"none\" is not one of zero, space, count"},
        {"encrypt --mode cbc --chain 00zz a b", 1, "--chain is not hexadecimal"},
        {"encrypt --block-size 16 --chain 0011 a b", 1, "--chain holds 2 bytes; the block is 16"},
        {"encrypt --key '' a b", 1, "--key is empty"},
    };
    for (const Case& c : cases) {
        const CommandRun run = Tool(c.arguments);
        EXPECT_EQ(run.exit, c.exitCode) << c.arguments << "\n" << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.message)) << c.arguments;
    }
}

TEST_F(VelmarDbTool, HelpListsTheCommandsAndTheirOptions) {
    const CommandRun help = Tool("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_THAT(help.out, HasSubstr("encrypt"));
    EXPECT_THAT(help.out, HasSubstr("decrypt"));
    const CommandRun commandHelp = Tool("decrypt --help");
    EXPECT_EQ(commandHelp.exit, 0);
    EXPECT_THAT(commandHelp.out, HasSubstr("Usage: velmar-db decrypt"));
    EXPECT_THAT(commandHelp.out, HasSubstr("--block-size"));
}

TEST_F(VelmarDbTool, MissingConfigurationNamesTheFile) {
    // A program folder without the configuration file.
    fs::copy_file(tool_, dir_.File("velmar-db"));
    // The input exists, so the configuration is the only thing the copied tool lacks.
    WriteAll(dir_.File("plain"), Pattern(10));
    const CommandRun run = RunCommand(dir_.File("velmar-db") + " encrypt " + dir_.File("plain") +
                                      " " + dir_.File("out"));
    EXPECT_EQ(run.exit, 1);
    EXPECT_THAT(run.out, HasSubstr(dir_.File("DFUpdate_corvane.conf")));
    // The failed command must not leave an output file behind that could be taken for an encrypted
    // one.
    EXPECT_FALSE(fs::exists(dir_.File("out")));
}

}  // namespace
}  // namespace velmar::test

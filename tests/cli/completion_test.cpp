// The bash completion of the programs, driven as bash drives it: COMP_WORDS
// and COMP_CWORD set, the function called, COMPREPLY read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Nothing is special to the shell between single quotes except the quote itself, which closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class BashCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (RunCommand("command -v bash >/dev/null").exit != 0)
            GTEST_SKIP() << "no bash";
        // Each prefix the tests type, "my" or "imag", fits one folder and one file, and the "my"
        // names contain a space so that quoting matters.
        fs::create_directory(dir_.File("my dir"));
        fs::create_directory(dir_.File("images"));
        WriteText(dir_.File("my file.dfu"), "");
        WriteText(dir_.File("image.dfu"), "");
    }

    // The words after the program's name; the last one is being completed.
    std::vector<std::string> Complete(const std::string& program,
                                      const std::vector<std::string>& words) {
        // File names are completed relative to the current folder, hence the cd; if it fails,
        // status 9 trips the check below. The program's path is word 0 of COMP_WORDS, so
        // words.size() is the index of the last word: {"download", "my"} gives index 2.
        std::string script = "cd " + ShellQuoted(dir_.path().string()) + " || exit 9\n" +
                             "source " + ShellQuoted(VELMAR_BASH_COMPLETION) + "\n" +
                             "COMP_WORDS=(" +
                             ShellQuoted(std::string(VELMAR_DIST_DIR) + "/" + program);
        // Quoting hands each word over unchanged, including an unfinished quote such as 'my f and
        // the empty word that stands for nothing typed yet.
        for (const std::string& word : words)
            script += " " + ShellQuoted(word);
        script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                  "\n_velmar210\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        // Scripts live outside dir_, or they would turn up among the file names offered there.
        const std::string file = scripts_.File("complete-" + std::to_string(++runs_) + ".sh");
        WriteText(file, script);
        // Error messages from bash join the replies, so they upset the exact lists the tests
        // expect.
        const CommandRun run = RunCommand("bash " + ShellQuoted(file) + " 2>&1");
        EXPECT_EQ(run.exit, 0) << run.out;
        std::vector<std::string> replies;
        std::string line;
        for (const char c : run.out) {
            if (c == '\n') {
                // With an empty COMPREPLY, printf still prints one blank line, which must not
                // count as a reply.
                if (!line.empty())
                    replies.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return replies;
    }

    TempDir dir_;
    TempDir scripts_;
    int runs_ = 0;
};

// File names come back quoted as one word; folders end in "/".
TEST_F(BashCompletion, FileNamesAreQuotedAndFoldersGoOn) {
    EXPECT_THAT(Complete("velmar-dfu", {"download", "my"}),
                UnorderedElementsAre("my\\ dir/", "my\\ file.dfu"));
    // The typed word still carries the user's own quoting, a backslash here and an open quote
    // next; both come back in the backslash form.
    EXPECT_THAT(Complete("velmar-dfu", {"download", "my\\ f"}), ElementsAre("my\\ file.dfu"));
    EXPECT_THAT(Complete("velmar-dfu", {"download", "'my f"}), ElementsAre("my\\ file.dfu"));
    EXPECT_THAT(Complete("velmar-dfu", {"download", "imag"}),
                UnorderedElementsAre("images/", "image.dfu"));
    EXPECT_THAT(Complete("velmar-dfu", {"upload", "-o", "image"}),
                UnorderedElementsAre("images/", "image.dfu"));
}

TEST_F(BashCompletion, CommandsAlsoAfterHelp) {
    EXPECT_THAT(Complete("velmar-dfu", {"l"}), ElementsAre("list"));
    EXPECT_THAT(Complete("velmar-dfu", {"-v", "--emulate", "dow"}), ElementsAre("download"));
    // image.dfu exists in the current folder, so its absence below shows that help is followed by
    // command names and not by files.
    const std::vector<std::string> afterHelp = Complete("velmar-dfu", {"help", ""});
    EXPECT_THAT(afterHelp, Contains("upload"));
    EXPECT_THAT(afterHelp, Contains("file-info"));
    EXPECT_THAT(afterHelp, Not(Contains("image.dfu")));
    EXPECT_THAT(Complete("velmar-db", {"help", "dec"}), ElementsAre("decrypt"));
    EXPECT_THAT(Complete("velmar-db", {"help", "decrypt", ""}), IsEmpty());
}

// The options of the command on the line, wherever it stands, and the global ones.
TEST_F(BashCompletion, EachCommandOffersItsOwnOptions) {
    const std::vector<std::string> upload = Complete("velmar-dfu", {"-v", "upload", "--"});
    EXPECT_THAT(upload, Contains("--alt"));
    EXPECT_THAT(upload, Contains("--output"));
    EXPECT_THAT(upload, Contains("--serial"));       // global
    EXPECT_THAT(upload, Not(Contains("--verify")));  // download's
    // 123 is the value of --serial and must not be taken for the command. The prefix --v then
    // draws --verify from download and the other two from the global options.
    EXPECT_THAT(Complete("velmar-dfu", {"--serial", "123", "download", "--v"}),
                UnorderedElementsAre("--verify", "--verbose", "--version"));
    EXPECT_THAT(Complete("DFUpdate_corvane", {"--con"}), ElementsAre("--console"));
    EXPECT_THAT(Complete("velmar-emu-run", {"--cou"}), ElementsAre("--count"));
}

// A fixed set offers its values, a number nothing, a device what is present.
TEST_F(BashCompletion, ValuesOfOptions) {
    EXPECT_THAT(Complete("velmar-db", {"encrypt", "--mode", ""}),
                UnorderedElementsAre("ecb", "cbc", "cfb"));
    // Bash by default splits words at "=", so --mode=c arrives as three words; ecb drops out
    // because it doesn't start with c.
    EXPECT_THAT(Complete("velmar-db", {"decrypt", "--mode", "=", "c"}),
                UnorderedElementsAre("cbc", "cfb"));
    EXPECT_THAT(Complete("velmar-db", {"decrypt", "--padding", "s"}), ElementsAre("space"));
    EXPECT_THAT(Complete("velmar-dfu", {"upload", "--alt", ""}), IsEmpty());
    // --emulate on the line being completed is what makes the emulated device present, so its
    // serial number can be offered.
    EXPECT_THAT(Complete("velmar-dfu", {"--emulate", "--serial", ""}), ElementsAre("12345678"));
    EXPECT_THAT(Complete("velmar-dfu", {"list", "--emulate", "--device", ""}),
                ElementsAre("emu:velmar210:1"));
}

}  // namespace
}  // namespace velmar::test

// The four programs' command lines, run as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace velmar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Plain joining with no quoting, for use in shell text. A string such as "velmar-dfu --emulate
// list" therefore works as program too: the shell splits the result into the path and its
// arguments.
std::string Dist(const std::string& program) {
    return std::string(VELMAR_DIST_DIR) + "/" + program;
}

// One row is one run. arguments is pasted unquoted into a shell line, so "--count 0 -- true"
// becomes four words and an empty string adds none. exit must match exactly, while shows need only
// occur somewhere in the output.
struct ArgumentCase {
    const char* program;
    const char* arguments;
    int exit;
    const char* shows;  // in standard output and error together
};

// Help and version need no display and no device; usage errors say where to
// look; global options work before and after the command.
TEST(CommandLine, ArgumentTablesOfTheFourPrograms) {
    // Refused command lines end with 2, and so does the updater when it has no display. The single
    // row with 1 is well formed but asks for serial 87654321, while the emulated device has
    // 12345678.
    const ArgumentCase cases[] = {
        // DFUpdate_corvane, with no display at all.
        {"DFUpdate_corvane", "--help", 0, "Usage: DFUpdate_corvane [OPTION]..."},
        {"DFUpdate_corvane", "-h", 0, "--console"},
        {"DFUpdate_corvane", "--help-all", 0, "--emulate[=FILE]"},
        {"DFUpdate_corvane", "--console --help-all", 0, "Exit status:"},
        {"DFUpdate_corvane", "--version", 0, "DFUpdate_corvane (Velmar210 updater) "},
        {"DFUpdate_corvane", "-V --console", 0, "(Velmar210 updater)"},
        {"DFUpdate_corvane", "--once", 2, "--once works with --console only"},
        {"DFUpdate_corvane", "--bogus", 2, "Try 'DFUpdate_corvane --help'"},
        {"DFUpdate_corvane", "--console stray", 2, "unexpected argument 'stray'"},
        {"DFUpdate_corvane", "", 2, "no display"},
        // velmar-db.
        {"velmar-db", "--help", 0, "Usage: velmar-db [OPTION]... COMMAND [ARGUMENT]..."},
        {"velmar-db", "help decrypt", 0, "Usage: velmar-db decrypt [OPTION]... IN OUT"},
        {"velmar-db", "decrypt --help", 0, "--raw"},
        {"velmar-db", "--help decrypt", 0, "Usage: velmar-db decrypt"},
        {"velmar-db", "--help-all", 0, "Usage: velmar-db sample [OPTION]... OUT.txt"},
        {"velmar-db", "decrypt --help-all in out", 0, "Usage: velmar-db package"},
        {"velmar-db", "--version", 0, "velmar-db (Velmar210 updater) "},
        {"velmar-db", "inspekt x", 2, "'inspekt' is not a command; did you mean 'inspect'?"},
        {"velmar-db", "help nothing", 2, "'nothing' is not a command"},
        {"velmar-db", "", 2, "missing command"},
        {"velmar-db", "sample --records", 2, "Missing value after '--records'"},
        {"velmar-db", "-v --version", 0, "(Velmar210 updater)"},
        // velmar-dfu: global options before and after the command.
        {"velmar-dfu", "--emulate list", 0, "serial 12345678"},
        {"velmar-dfu", "list --emulate", 0, "serial 12345678"},
        {"velmar-dfu", "--serial 12345678 --emulate identity", 0, "Serial: 12345678"},
        {"velmar-dfu", "identity --serial 87654321 --emulate", 1,
         "no DFU-mode device with the serial number 87654321"},
        {"velmar-dfu", "help list", 0, "Usage: velmar-dfu list [OPTION]..."},
        {"velmar-dfu", "list --help", 0, "--json"},
        {"velmar-dfu", "download --help-all --emulate nothing.dfu", 0, "Usage: velmar-dfu upload"},
        {"velmar-dfu", "lst", 2, "did you mean 'list'?"},
        {"velmar-dfu", "file-inf x", 2, "did you mean 'file-info'?"},
        {"velmar-dfu", "-V", 0, "velmar-dfu (Velmar210 updater) "},
        {"velmar-dfu", "upload --emulate 0:20", 2, "Try 'velmar-dfu upload --help'"},
        {"velmar-dfu", "-vv --emulate identity", 0, "velmar-dfu: using emu:velmar210:1"},
        // velmar-emu-run: its options end where the command starts.
        {"velmar-emu-run", "--help", 0, "Usage: velmar-emu-run [OPTION]... -- COMMAND"},
        {"velmar-emu-run", "--version", 0, "velmar-emu-run (Velmar210 updater) "},
        {"velmar-emu-run", "", 2, "say which command to run"},
        {"velmar-emu-run", "--count 0 -- true", 2, "--count needs a number from 1 to 16"},
    };
    for (const ArgumentCase& c : cases) {
        // env -u removes the variables that could lead the updater to a desktop, so its row
        // without arguments ends in "no display" instead of opening a window. With /dev/null as
        // input, a program that reads it meets the end at once and no row waits for a terminal.
        const std::string line =
            std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + Dist(c.program) +
            " " + c.arguments + " </dev/null";
        const CommandRun run = RunCommand(line);
        EXPECT_EQ(run.exit, c.exit) << c.program << " " << c.arguments << "\n" << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.shows)) << c.program << " " << c.arguments;
    }
}

// help2man reads the usage line, the option list and the sections after them.
TEST(CommandLine, HelpKeepsTheShapeOfAManualPage) {
    for (const char* program : {"DFUpdate_corvane", "velmar-db", "velmar-dfu", "velmar-emu-run"}) {
        const CommandRun help = RunCommand("env -u DISPLAY " + Dist(program) + " --help");
        ASSERT_EQ(help.exit, 0) << program;
        // rfind with start 0 can match only at position 0, so this tests for a prefix: nothing may
        // be printed before the usage line.
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + program + " ", 0), 0u) << help.out;
        EXPECT_THAT(help.out,
                    HasSubstr("\n  -h, --help              display this help and exit\n"));
        EXPECT_THAT(help.out, HasSubstr("\n  -V, --version           output version information"));
        // One list of options under one heading (a command's help adds "Global options:").
        const std::string heading = "\nOptions:\n";
        // The newlines on both sides belong to the heading, so "Global options:" doesn't count as
        // a second one. Help without the heading passes; with it, the search from first + 1 must
        // find nothing.
        const std::size_t first = help.out.find(heading);
        if (first != std::string::npos) {
            EXPECT_EQ(help.out.find(heading, first + 1), std::string::npos) << help.out;
        }
        const CommandRun version = RunCommand(Dist(program) + " --version");
        // The updater adds the camera database it would use.
        const std::string database = std::string(program) == "DFUpdate_corvane"
                                         ? ".*/Velmar210DB_E.txt \\([0-9-]+, 50000 cameras\\)\n"
                                         : "";
        // MatchesRegex must cover the whole output, so for the other three programs a single line
        // with the name and a version of digits and dots is all that may appear.
        EXPECT_THAT(version.out,
                    ::testing::MatchesRegex(std::string(program) +
                                            " \\(Velmar210 updater\\) [0-9.]+\n" + database));
    }
    EXPECT_THAT(RunCommand(Dist("DFUpdate_corvane") + " --help").out,
                HasSubstr("velmar210/updates.log"));
    EXPECT_THAT(RunCommand(Dist("velmar-dfu") + " --help").out, HasSubstr("\nExit status:\n"));
    // Only the programs that talk USB speak of its debug output.
    EXPECT_THAT(RunCommand(Dist("velmar-db") + " --help-all").out, Not(HasSubstr("USB")));
    EXPECT_THAT(RunCommand(Dist("velmar-dfu") + " --help").out, HasSubstr("libusb's debug output"));
}

// '-' is standard input and standard output.
TEST(CommandLine, DashIsStandardInputAndOutput) {
    const std::string db = Dist("velmar-db");
    // Each run takes '-' as source, target or both, so the list is made, encrypted and decrypted
    // without a file. The default settings of encrypt and decrypt have to agree for readable text
    // to come out.
    const CommandRun sample = RunCommand(db + " sample --records 20 - | " + db + " encrypt - - | " +
                                         db + " decrypt - - | head -1");
    EXPECT_EQ(sample.exit, 0) << sample.out;
    EXPECT_THAT(sample.out, HasSubstr(","));  // the heading line of the list

    const std::string dfu = Dist("velmar-dfu");
    // od -c prints an offset, then each byte as a character in a column four wide. The expected
    // text starts at the 1, which leaves out the offset and the padding before it.
    const CommandRun up = RunCommand(dfu + " upload --emulate 0x3FB000:8 -o - | od -c | head -1");
    EXPECT_THAT(up.out, HasSubstr("1   2   3   4   5   6   7   8")) << up.out;
    // Sixteen bytes go from upload into file-make, where 0:- pairs address 0 with standard input,
    // and the finished file goes on to file-info. Address and length must both survive the trip.
    const CommandRun info = RunCommand(dfu + " upload --emulate 0:16 -o - | " + dfu +
                                       " file-make 0:- -o - | " + dfu + " file-info -");
    EXPECT_EQ(info.exit, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("standard input: DfuSe file"));
    EXPECT_THAT(info.out, HasSubstr("element 0: 0x00000000, 16 bytes"));
}

// A failed write to standard output fails the command.
TEST(CommandLine, AFullStandardOutputFailsTheCommand) {
    // The three cover a device listing, a help text and data sent to '-'.
    for (const char* command :
         {"velmar-dfu --emulate list", "velmar-db --help", "velmar-db sample --records 5 -"}) {
        // Writes to /dev/full fail with the no-space error. Short output may sit in a buffer until
        // it is flushed, so the error can appear as late as the end of a run that otherwise
        // succeeded. Only standard output is redirected here, which leaves standard error to carry
        // the message.
        const CommandRun run = RunCommand("{ " + Dist(command) + " >/dev/full; }");
        EXPECT_EQ(run.exit, 1) << command << "\n" << run.out;
        EXPECT_THAT(run.out, HasSubstr("No space left on device")) << command;
    }
}

}  // namespace
}  // namespace velmar::test

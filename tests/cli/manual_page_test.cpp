// The manual pages the package installs, rendered by man as a reader meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Page {
    const char* program;
    std::vector<const char*> shows;  // options of every command, among others
};

TEST(ManualPages, EveryPageHasItsSectionsAndEveryCommandsOptions) {
    // The shell's "command -v" exits non-zero when it finds no man; the test is then skipped, not
    // failed.
    if (RunCommand("command -v man >/dev/null").exit != 0)
        GTEST_SKIP() << "man is not installed";
    const std::vector<Page> pages = {
        {"DFUpdate_corvane",
         {"--console", "--once", "--timeout", "--emulate", "updates.log", "Velmar210",
          "70-velmar210.rules", "/usr/share/velmar210"}},
        {"velmar-db", {"decrypt", "--mode", "--raw", "package", "sample", "--records"}},
        {"velmar-dfu",
         {"upload", "--alt", "--output", "download", "--verify", "list", "--json", "--serial",
          "--device"}},
        {"velmar-emu-run", {"--memory", "--count", "--unplug-at-byte", "--unplugged", "125"}},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.program);
        const std::string file = std::string(VELMAR_MANUAL_PAGES) + "/" + page.program + ".1.gz";
        // Only this page may be absent. Any other missing page goes on to man and fails the checks
        // below.
        if (std::string(page.program) == "velmar-emu-run" && ::access(file.c_str(), R_OK) != 0)
            continue;  // built only where umockdev is
        // The fixed width keeps line breaks independent of the terminal. An empty
        // MAN_KEEP_FORMATTING counts as unset, and col -b drops the overstrikes that could still
        // split a word, so plain text can be searched for. Errors from man join the output and
        // show in the failure message.
        const CommandRun man =
            RunCommand("MANWIDTH=100 MAN_KEEP_FORMATTING= man -l '" + file + "' 2>&1 | col -b");
        ASSERT_EQ(man.exit, 0) << man.out;
        // The line feeds on both sides demand a heading alone on its line from the first column:
        // "NAME" inside a sentence or an indented line does not count.
        for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n",
                                    "\nEXIT STATUS\n", "\nFILES\n", "\nEXAMPLES\n", "\nSEE ALSO\n"})
            EXPECT_THAT(man.out, HasSubstr(section)) << man.out;
        // An expectation that fails does not end the loop, so one run reports every text a page
        // lacks.
        for (const char* text : page.shows)
            EXPECT_THAT(man.out, HasSubstr(text));
        // Each option once in OPTIONS, not again under every command.
        EXPECT_THAT(man.out, Not(HasSubstr("Global options")));
        EXPECT_THAT(man.out, Not(HasSubstr("USB debug")));
    }
}

}  // namespace
}  // namespace velmar::test

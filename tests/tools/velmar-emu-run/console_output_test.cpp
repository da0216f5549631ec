// What the console updater tells a person or a script about a device that
// goes away in the middle of an update, and about one that never comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kDateBlock = 0x003E0000;

// The text bars of the output, in order.
std::vector<std::string> Bars(const std::string& out) {
    std::vector<std::string> bars;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start))
        if (out.compare(start, 1, "[") == 0)
            bars.push_back(out.substr(start, end - start));
    return bars;
}

class ConsoleOverLibusb : public ::testing::Test {
protected:
    void SetUp() override {
        VELMAR_REQUIRE_EMULATION();
        if (::access((std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane").c_str(), X_OK) != 0)
            GTEST_SKIP() << "DFUpdate_corvane was not built";
    }
    TempDir dir_;
    const ScopedEnv state_{"XDG_STATE_HOME", dir_.File("state")};
};

// Unplugged while the package is written and never plugged back: the update
// waits for it as long as --timeout waits for a device, then ends with the cause in the update
// log's own words, and no bar that looks finished.
TEST_F(ConsoleOverLibusb, AnUnplugEndsWithItsCauseInWords) {
    const CommandRun run = EmuRun("--memory " + dir_.File("mem.bin") + " --unplug-at-byte 200000",
                                  Dist("DFUpdate_corvane") + " --console --once --timeout 2", 120);
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_NE(run.out.find("Velmar210 found: serial 12345678, model Velmar210\n"),
              std::string::npos)
        << run.out;
    const std::string log = ReadText(dir_.File("state/velmar210/updates.log"));
    const std::size_t causeAt = log.find("cause=\"");
    ASSERT_NE(causeAt, std::string::npos) << log;
    std::string cause = log.substr(causeAt + 7);
    cause = cause.substr(0, cause.find('"'));
    EXPECT_NE(cause.find("unplugged"), std::string::npos) << cause;
    // And what the update was doing when the device left.
    EXPECT_NE(cause.find("(writing the database package at 0x00000000 ("), std::string::npos)
        << cause;
    EXPECT_NE(cause.find("the Velmar210 was disconnected during the update)"), std::string::npos)
        << cause;

    const std::size_t failed = run.out.rfind("Update Failed.");
    const std::size_t said = run.out.find("Cause: " + cause + "\n");
    ASSERT_NE(said, std::string::npos) << run.out;
    EXPECT_LT(failed, said) << run.out;
    // Each bar once: none printed again under the lines that follow it, and
    // the last one is the failure's, not a finished one.
    const std::vector<std::string> bars = Bars(run.out);
    ASSERT_FALSE(bars.empty());
    for (std::size_t i = 1; i < bars.size(); ++i)
        EXPECT_NE(bars[i], bars[i - 1]) << run.out;
    EXPECT_EQ(bars.back().find("100%"), std::string::npos) << run.out;
    // The update waited for the device to come back, then gave up.
    const std::size_t waited = run.out.find("the Velmar210 connect ..");
    ASSERT_NE(waited, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("did not come back within 2 seconds", waited), std::string::npos)
        << run.out;
    // No date stands over the unfinished package.
    EXPECT_EQ(ReadAll(dir_.File("mem.bin")).at(kDateBlock), 0xFF);
}

// A block the device cannot write: the cause line says what was being written,
// where, and what the device reported, before the status report's words.
TEST_F(ConsoleOverLibusb, ADeviceFailureNamesTheRegionAndTheAddress) {
    const CommandRun run = EmuRun("--memory " + dir_.File("mem.bin") + " --write-error-at 0x10",
                                  Dist("DFUpdate_corvane") + " --console --once", 60);
    EXPECT_EQ(run.exit, 1) << run.out;
    const std::size_t cause = run.out.find("Cause: writing the database package at 0x00000000 (");
    ASSERT_NE(cause, std::string::npos) << run.out;
    const std::string line = run.out.substr(cause, run.out.find('\n', cause) - cause);
    EXPECT_NE(line.find("Target 01: Error Code: DFU error (writing the block at 0x00000000: "
                        "device reported device is unable to write memory"),
              std::string::npos)
        << line;
    EXPECT_NE(ReadText(dir_.File("state/velmar210/updates.log"))
                  .find("cause=\"" + line.substr(std::string("Cause: ").size()) + "\""),
              std::string::npos)
        << line;
}

// No device within --timeout: its own exit status and a line that says so.
TEST_F(ConsoleOverLibusb, OnceWithATimeoutEndsWhenNoDeviceCame) {
    const CommandRun run =
        EmuRun("--unplugged", Dist("DFUpdate_corvane") + " --console --once --timeout 1", 60);
    EXPECT_EQ(run.exit, 3) << run.out;
    EXPECT_NE(run.out.find("No Velmar210 was found in time (--timeout 1)."), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Velmar210 found"), std::string::npos) << run.out;

    // A device that comes in time is updated to its end, however long that takes:
    // its erases alone outlast the time limit.
    const CommandRun late = EmuRun(
        "--unplugged --plug-after 200 --erase-poll-timeout 15 --memory " + dir_.File("late.bin"),
        Dist("DFUpdate_corvane") + " --console --once --timeout 3", 120);
    EXPECT_EQ(late.exit, 0) << late.out;
    EXPECT_NE(late.out.find("Upgrade successful !"), std::string::npos) << late.out;
    EXPECT_NE(ReadAll(dir_.File("late.bin")).at(kDateBlock), 0xFF);
}

// A DFU device that is there but cannot be updated is no device that did not
// come: --timeout ends with status 4 and says what keeps it from the update.
// One whose strings never come is told so after the first look's string
// time-out (5 s); the program then ends at once rather than wait for the
// next look's string reads (15 s each: waiting, it would end 15 s or more
// after the time limit, which the bound tells from a slow start).
TEST_F(ConsoleOverLibusb, OnceWithATimeoutNamesADeviceThatCannotBeUpdated) {
    struct Case {
        const char* options;
        const char* words;
        int timeout;
        bool silent = false;  // the device never answers a string request
    };
    std::vector<Case> cases = {
        {"--layout1 '@Other Flash /0x08000000/512*002Kg'", "but it is not a Velmar210.", 2},
        {"--slow-strings 600000", "but does not answer (its descriptions did not come).", 6, true},
    };
    if (::geteuid() != 0)  // root opens a node whatever its mode
        cases.push_back({"--no-access", "but may not be opened (no permission)", 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto start = std::chrono::steady_clock::now();
        const CommandRun run = EmuRun(
            c.options,
            Dist("DFUpdate_corvane") + " --console --once --timeout " + std::to_string(c.timeout),
            60);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.exit, 4) << run.out;
        EXPECT_NE(run.out.find(std::string("A DFU device is connected ") + c.words),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("No Velmar210 was found in time"), std::string::npos) << run.out;
        if (c.silent) {
            EXPECT_LT(took, std::chrono::seconds(c.timeout + 12))
                << "the exit waited on the device";
        }
    }
}

}  // namespace
}  // namespace velmar::test

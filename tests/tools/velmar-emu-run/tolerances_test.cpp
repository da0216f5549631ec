// Whole updates of the console updater through libusb on bootloaders that do
// what the emulator does not by default, one row each, and one that is also
// unplugged and plugged back: each completes with the memory of an undisturbed
// update, byte for byte, and says so in its message, its exit status and its
// log line. A row beyond what the host tolerates fails, and says that instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kMemorySize = 4 * 1024 * 1024;
constexpr std::size_t kDateBlock = 0x003E0000;

struct Bootloader {
    const char* name;
    const char* options;  // of velmar-emu-run
    // A figure of velmar-emu-run's --stats that shows the behaviour was met.
    const char* figure = nullptr;
    const char* logSays = "";  // besides the result
    bool completes = true;
    const char* failureSays = "";  // when it does not complete: what the result says
};

void PrintTo(const Bootloader& row, std::ostream* out) {
    *out << row.name;
}

class UpdateOn : public testing::TestWithParam<Bootloader> {};

TEST_P(UpdateOn, TheMemoryAndTheWordsAgree) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    const Bootloader& row = GetParam();
    TempDir dir;
    for (const char* folder : {"runtime", "state"})
        ::mkdir(dir.File(folder).c_str(), 0700);
    const std::string updater = "XDG_RUNTIME_DIR=" + dir.File("runtime") +
                                " XDG_STATE_HOME=" + dir.File("state") + " " +
                                Dist("DFUpdate_corvane") + " --console --once";
    const CommandRun run = EmuRun(
        "--memory " + dir.File("device.bin") + " --stats " + dir.File("stats") + " " + row.options,
        "sh -c '" + updater + " 2>&1; echo \"updater $?\"'", 120);
    const std::vector<std::uint8_t> memory = ReadAll(dir.File("device.bin"));
    ASSERT_EQ(memory.size(), kMemorySize) << run.out;
    const std::string log = ReadText(dir.File("state") + "/velmar210/updates.log");
    if (row.completes) {
        EXPECT_TRUE(memory == Reference()) << "the memory differs from an undisturbed update's\n"
                                           << run.out;
        EXPECT_NE(run.out.find("updater 0"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
        EXPECT_NE(log.find("result=complete"), std::string::npos) << log;
    } else {
        // The device holds no date, and the result says what its memory holds.
        EXPECT_EQ(memory[kDateBlock], 0xFF);
        EXPECT_EQ(run.out.find("updater 0"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(row.failureSays), std::string::npos) << run.out;
        EXPECT_NE(log.find("result=failed"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("serial=\"12345678\""), std::string::npos) << log;
    EXPECT_NE(log.find(row.logSays), std::string::npos) << log;
    if (row.figure) {
        EXPECT_GT(StatFigure(dir.File("stats"), row.figure), 0) << row.figure;
    }
}

const char kNoProduct[] = "notice=\"the device gave no product string";

const Bootloader kRows[] = {
    {"transfer size 8192", "--transfer-size 8192"},
    {"transfer size 65535", "--transfer-size 65535"},
    {"poll time-out 0 while busy", "--poll-timeout 0 --erase-ms 10 --write-ms 1"},
    {"status stalls while busy", "--erase-ms 10 --stall-while-busy 2", "busy-stalls"},
    {"late status", "--late-status 3"},
    {"no Get Commands list", "--no-get-commands"},
    {"no product string", "--no-product", nullptr, kNoProduct},
    {"DFU 1.0 descriptor", "--dfu10-descriptor"},
    {"sizes in bytes B", "--layout1 '@Velmar210 Data /0x00000000/1024*4096Bg'"},
    {"sizes in bytes without unit", "--layout1 '@Velmar210 Data /0x00000000/1024*4096g'"},
    {"all at once with a replug",
     "--transfer-size 8192 --erase-ms 2 --stall-while-busy 1 --no-get-commands --no-product "
     "--dfu10-descriptor --unplug-at-byte 100000 --replug-after 200",
     "busy-stalls", "reconnects=1"},
    // The stalls end the date sector's erase, the first step (its 2 s outlast the
    // stalls' few milliseconds however slow the machine); the device, still
    // erasing, cannot show its date block, so it must be updated again.
    {"status stalls beyond the tolerance", "--erase-ms 2000 --stall-while-busy 100", "busy-stalls",
     "stalled", false, "must be updated again"},
};

INSTANTIATE_TEST_SUITE_P(Bootloaders, UpdateOn, testing::ValuesIn(kRows), RowName<Bootloader>);

}  // namespace
}  // namespace velmar::test

// The console updater through libusb while the device is unplugged and
// plugged back at each step of an update: the same device always completes,
// with the memory of an undisturbed update; another device plugged back in its
// place is never programmed as the continuation, only in an update of its own. Never an abort, and
// never a working file (the decrypted list above all) left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kMemorySize = 4 * 1024 * 1024;
constexpr std::size_t kDateBlock = 0x003E0000;
// Data bytes of the identity read: the identity block and the date block.
constexpr std::size_t kIdentityBytes = 20 + 10;

bool UpdaterBuilt() {
    return ::access((std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane").c_str(), X_OK) == 0;
}

// The memory an undisturbed update leaves (the in-process emulator).
const std::vector<std::uint8_t>& Reference() {
    static const std::vector<std::uint8_t> memory = [] {
        TempDir dir;
        const CommandRun run = RunShell(
            Dist("DFUpdate_corvane") + " --console --once --emulate=" + dir.File("ref.bin"), 120);
        EXPECT_EQ(run.exit, 0) << run.out;
        return ReadAll(dir.File("ref.bin"));
    }();
    return memory;
}

// The size of the package the shipped database makes.
std::size_t PackageSize() {
    static const std::size_t size = [] {
        TempDir dir;
        const CommandRun made =
            RunShell(Dist("velmar-db") + " decrypt " + Dist("Velmar210DB_E.txt") + " " +
                     dir.File("list.txt") + " && " + Dist("velmar-db") + " package " +
                     dir.File("list.txt") + " " + dir.File("package.bin"));
        EXPECT_EQ(made.exit, 0) << made.out;
        return ReadAll(dir.File("package.bin")).size();
    }();
    return size;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

struct Replug {
    const char* name;
    // Device options that unplug it (a fault), or empty with `seen`.
    std::string unplug;
    // Otherwise the device is unplugged (SIGUSR1 to the launcher) as soon as
    // the updater has printed this.
    const char* seen = "";
    unsigned replugAfterMs = 200;
};

// One update through the launcher with its own runtime and state folders;
// the updater's output in run.out after its exit status line.
CommandRun UpdateWithReplug(const TempDir& dir, const Replug& row, const std::string& extra = "") {
    for (const char* folder : {"runtime", "state"})
        ::mkdir(dir.File(folder).c_str(), 0700);
    const std::string updater = "XDG_RUNTIME_DIR=" + dir.File("runtime") +
                                " XDG_STATE_HOME=" + dir.File("state") + " " +
                                Dist("DFUpdate_corvane") + " --console --once";
    std::string command;
    if (*row.seen == '\0') {
        command = "sh -c '" + updater + " 2>&1; echo \"updater $?\"'";
    } else {
        const std::string out = dir.File("updater.out");
        command = "sh -c '" + updater + " >" + out + " 2>&1 & pid=$!; n=0; until grep -q \"" +
                  row.seen + "\" " + out + " || [ $n -ge 1000 ]; do sleep 0.01; n=$((n+1)); " +
                  "done; kill -USR1 $PPID; wait $pid; echo \"updater $?\"; cat " + out + "'";
    }
    return EmuRun("--memory " + dir.File("device.bin") + " --replug-after " +
                      std::to_string(row.replugAfterMs) + " " + row.unplug + " " + extra,
                  command, 120);
}

std::string UpdateLog(const TempDir& dir) {
    return ReadText(dir.File("state") + "/velmar210/updates.log");
}

TEST(ReplugOverLibusb, TheSameDeviceCompletesWhereverItWasUnplugged) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    const std::size_t package = PackageSize();
    ASSERT_GT(package, 100000u);
    const Replug rows[] = {
        {"identity", "--unplug-at-byte 0"},
        {"packaging", "", "Please Wait"},
        {"first erase", "", "Erasing"},
        {"package write", "--unplug-at-byte " + std::to_string(kIdentityBytes + package / 2)},
        {"verify", "", "Verifying"},
        {"date", "--unplug-at-byte " + std::to_string(kIdentityBytes + 2 * package + 4)},
        {"back after 3 s", "--unplug-at-byte " + std::to_string(kIdentityBytes + 1000), "", 3000},
    };
    for (const Replug& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const CommandRun run = UpdateWithReplug(dir, row);
        EXPECT_NE(run.out.find("updater 0"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Unexpected error"), std::string::npos) << run.out;
        EXPECT_TRUE(FilesIn(dir.File("runtime") + "/uqlxslpow47pzr4e6y").empty())
            << "working files left: " << run.out;
        const std::vector<std::uint8_t> memory = ReadAll(dir.File("device.bin"));
        ASSERT_EQ(memory.size(), kMemorySize);
        EXPECT_TRUE(memory == Reference()) << "the memory differs from an undisturbed update's";
        const std::string log = UpdateLog(dir);
        EXPECT_NE(log.find("result=complete"), std::string::npos) << log;
        EXPECT_NE(log.find("serial=\"12345678\""), std::string::npos) << log;
    }
}

// A Velmar210 with another serial plugged in where the one being updated was:
// the update ends (that device now holds an incomplete database) and the other
// one is never its continuation: it has an update of its own afterwards, with
// its own result and log line.
TEST(ReplugOverLibusb, AnotherDevicePluggedBackIsNeverTheContinuation) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const Replug row{"another serial",
                     "--unplug-at-byte " + std::to_string(kIdentityBytes + PackageSize() / 2)};
    const CommandRun run = UpdateWithReplug(dir, row, "--replug-serial 87654321");
    EXPECT_NE(run.out.find("updater 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Another Velmar210 (serial 87654321)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("must be updated again"), std::string::npos) << run.out;
    EXPECT_TRUE(FilesIn(dir.File("runtime") + "/uqlxslpow47pzr4e6y").empty()) << run.out;

    const std::vector<std::uint8_t> first = ReadAll(dir.File("device.bin"));
    ASSERT_EQ(first.size(), kMemorySize);
    EXPECT_EQ(first[kDateBlock], 0xFF) << "the first device shows no date";
    const std::vector<std::uint8_t> other = ReadAll(dir.File("device.bin.replug"));
    ASSERT_EQ(other.size(), kMemorySize);
    EXPECT_NE(other[kDateBlock], 0xFF) << "the other device had no update of its own";

    // One line per device, the interrupted update's first and under its own serial.
    const std::string log = UpdateLog(dir);
    const std::size_t failed = log.find("serial=\"12345678\"");
    const std::size_t own = log.find("serial=\"87654321\"");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(own, std::string::npos) << log;
    EXPECT_LT(failed, own) << log;
    EXPECT_NE(log.find("result=failed"), std::string::npos) << log;
    EXPECT_NE(log.find("result=complete", own), std::string::npos) << log;
    EXPECT_EQ(log.find("result=failed", own), std::string::npos) << log;
}

// Devices announce other transfer sizes than the emulator's 2048: an update
// completes with each, the memory as with 2048.
TEST(UpdaterOverLibusb, CompletesAtEveryTransferSize) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    for (const char* size : {"64", "4096"}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const CommandRun run =
            EmuRun(std::string("--transfer-size ") + size + " --memory " + dir.File("device.bin"),
                   Dist("DFUpdate_corvane") + " --console --once", 120);
        EXPECT_EQ(run.exit, 0) << run.out;
        EXPECT_TRUE(ReadAll(dir.File("device.bin")) == Reference())
            << "the memory differs from an update at 2048";
    }
}

}  // namespace
}  // namespace velmar::test

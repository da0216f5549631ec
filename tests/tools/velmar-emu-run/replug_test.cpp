// The console updater through libusb while the device is unplugged and
// plugged back at each step of an update: the same device always completes,
// with the memory of an undisturbed update; another device plugged back in its
// place is never programmed as the continuation, only in an update of its own. Never an abort, and
// never a working file (the decrypted list above all) left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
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
    // The device unplugs itself once the data transferred passes `bytes` and
    // `packageHalves` halves of the package...
    std::optional<std::size_t> bytes;
    unsigned packageHalves = 0;
    // ...or it is unplugged (SIGUSR1 to the launcher) as soon as the updater
    // has printed this.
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
    const std::string unplug =
        row.bytes ? "--unplug-at-byte " +
                        std::to_string(*row.bytes + row.packageHalves * (PackageSize() / 2))
                  : "";
    return EmuRun("--memory " + dir.File("device.bin") + " --replug-after " +
                      std::to_string(row.replugAfterMs) + " " + unplug + " " + extra,
                  command, 120);
}

std::string UpdateLog(const TempDir& dir) {
    return ReadText(dir.File("state") + "/velmar210/updates.log");
}

// A row by its name, in test names and messages.
void PrintTo(const Replug& row, std::ostream* out) {
    *out << row.name;
}

// Where the device is unplugged, as a test name.
std::string RowName(const testing::TestParamInfo<Replug>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// One row a test, so that the rows run side by side.
class ReplugAt : public testing::TestWithParam<Replug> {};

TEST_P(ReplugAt, TheSameDeviceCompletes) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    const Replug& row = GetParam();
    ASSERT_GT(PackageSize(), 100000u);  // each phase lasts long enough to be hit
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
    EXPECT_NE(log.find("reconnects="), std::string::npos) << log;
}

// The date's write follows the package's write and its read-back.
const Replug kRows[] = {
    {"identity", 0},
    {"packaging", std::nullopt, 0, "Please Wait"},
    {"first erase", std::nullopt, 0, "Erasing"},
    {"package write", kIdentityBytes, 1},
    {"verify", std::nullopt, 0, "Verifying"},
    {"date", kIdentityBytes + 4, 4},
    {"back after 3 s", kIdentityBytes + 1000, 0, "", 3000},
};

INSTANTIATE_TEST_SUITE_P(ReplugOverLibusb, ReplugAt, testing::ValuesIn(kRows), RowName);

// A Velmar210 with another serial plugged in where the one being updated was:
// the update ends (that device now holds an incomplete database) and the other
// one is never its continuation: it has an update of its own afterwards, with
// its own result and log line.
TEST(ReplugOverLibusb, AnotherDevicePluggedBackIsNeverTheContinuation) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const Replug row{"another serial", kIdentityBytes, 1};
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
// completes with each, the memory as an update at 2048 leaves it. A list of
// 2,000 cameras keeps the 64-byte row short: its package of about 40 KB
// still spans eleven sectors and some 650 blocks.
class TransferSize : public testing::TestWithParam<const char*> {};

TEST_P(TransferSize, AnUpdateCompletes) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const std::string database = dir.File("small_E.txt");
    const CommandRun made =
        RunShell(Dist("velmar-db") + " sample --records=2000 " + dir.File("small.txt") + " && " +
                 Dist("velmar-db") + " encrypt " + dir.File("small.txt") + " " + database);
    ASSERT_EQ(made.exit, 0) << made.out;
    const std::string update =
        Dist("DFUpdate_corvane") + " --console --once --database " + database;
    const CommandRun reference = RunShell(update + " --emulate=" + dir.File("reference.bin"), 120);
    ASSERT_EQ(reference.exit, 0) << reference.out;
    const CommandRun run =
        EmuRun(std::string("--transfer-size ") + GetParam() + " --memory " + dir.File("device.bin"),
               update, 120);
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_TRUE(ReadAll(dir.File("device.bin")) == ReadAll(dir.File("reference.bin")))
        << "the memory differs from an update at 2048";
}

INSTANTIATE_TEST_SUITE_P(UpdaterOverLibusb, TransferSize, testing::Values("64", "1024", "4096"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("bytes_") + info.param;
                         });

}  // namespace
}  // namespace velmar::test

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
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kMemorySize = 4 * 1024 * 1024;
constexpr std::size_t kDateBlock = 0x003E0000;
constexpr std::size_t kIdentityBlock = 0x003FB000;
// Data bytes of the identity read: the identity block and the date block.
constexpr std::size_t kIdentityBytes = 20 + 10;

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

INSTANTIATE_TEST_SUITE_P(ReplugOverLibusb, ReplugAt, testing::ValuesIn(kRows), RowName<Replug>);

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

// Arrivals that once ended in a message untrue to the memory, or in no update
// at all, each a whole update through the launcher with the memory judged
// byte for byte.
struct ArrivalCase {
    const char* name;
    std::string options;  // the launcher's
    // Run in the shell before the updater starts (in the background, say).
    std::string before;
    // The launcher unplugs every device (SIGUSR1) once the updater's output
    // passes this awk condition; the --replug-after in `options` brings them
    // back together.
    std::string unplugWhen;
    std::string updaterOptions;
    bool updatedBefore = false;  // the device holds a database from an update before
    int exit = 0;
    std::vector<std::string> said;    // in the updater's output
    std::vector<std::string> logged;  // in the update log
    // Judges the memory files in the folder.
    std::function<void(const TempDir&)> memory;
    // The row meets another program in a time window that the sanitizers'
    // slowness of every program moves (the updater's start against the other
    // program's reading): such a build skips it.
    bool plainSpeedOnly = false;
};

void PrintTo(const ArrivalCase& row, std::ostream* out) {
    *out << row.name;
}

CommandRun UpdateArrival(const TempDir& dir, const ArrivalCase& row) {
    for (const char* folder : {"runtime", "state"})
        ::mkdir(dir.File(folder).c_str(), 0700);
    const std::string memory = " --memory " + dir.File("device.bin");
    if (row.updatedBefore) {
        const CommandRun first =
            EmuRun(memory, Dist("DFUpdate_corvane") + " --console --once", 120);
        EXPECT_EQ(first.exit, 0) << first.out;
    }
    const std::string out = dir.File("updater.out");
    std::string script = row.before;
    script += "XDG_RUNTIME_DIR=" + dir.File("runtime") + " XDG_STATE_HOME=" + dir.File("state") +
              " " + Dist("DFUpdate_corvane") + " --console --once " + row.updaterOptions + " >" +
              out + " 2>&1 & pid=$!\n";
    if (!row.unplugWhen.empty())
        script += "n=0\nuntil awk '" + row.unplugWhen + "' " + out +
                  " || [ $n -ge 1000 ]; do sleep 0.02; n=$((n+1)); done\nkill -USR1 $PPID\n";
    script += "wait $pid\necho \"updater $?\"\ncat " + out + "\n";
    WriteText(dir.File("run.sh"), script);
    return EmuRun(row.options + memory, "sh " + dir.File("run.sh"), 180);
}

class ArrivalAt : public testing::TestWithParam<ArrivalCase> {};

TEST_P(ArrivalAt, EndsWithTheMessageAndTheMemoryItShould) {
    VELMAR_REQUIRE_EMULATION();
    if (!UpdaterBuilt())
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    const ArrivalCase& row = GetParam();
#ifdef __SANITIZE_ADDRESS__
    if (row.plainSpeedOnly)
        GTEST_SKIP() << "its timing does not hold under AddressSanitizer";
#endif
    TempDir dir;
    const CommandRun run = UpdateArrival(dir, row);
    EXPECT_NE(run.out.find("updater " + std::to_string(row.exit)), std::string::npos) << run.out;
    for (const std::string& text : row.said)
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_EQ(run.out.find("Unexpected error"), std::string::npos) << run.out;
    EXPECT_TRUE(FilesIn(dir.File("runtime") + "/uqlxslpow47pzr4e6y").empty())
        << "working files left: " << run.out;
    const std::string log = UpdateLog(dir);
    for (const std::string& text : row.logged)
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    row.memory(dir);
}

void IsReference(const std::string& file) {
    const std::vector<std::uint8_t> memory = ReadAll(file);
    ASSERT_EQ(memory.size(), kMemorySize) << file;
    EXPECT_TRUE(memory == Reference()) << file << " differs from an undisturbed update's";
}

const ArrivalCase kArrivals[] = {
    // Another program (velmar-dfu reading the memory, twice) holds the device
    // for some 3 s as the updater starts: waited for, then updated once.
    {"held 3 s by another program",
     "",
     "for i in 1 2; do " + Dist("velmar-dfu") +
         " upload -o /dev/null 0x0:0x400000 >/dev/null 2>&1; done &\nsleep 0.5\n",
     "",
     "",
     false,
     0,
     {"Another program is using the Velmar210. Waiting for it to let go...",
      "Velmar210 12345678: Download complete."},
     {"serial=\"12345678\"", "result=complete"},
     [](const TempDir& dir) { IsReference(dir.File("device.bin")); },
     true},
    // Two devices come back together (a hub that lost power) while the second
    // is programmed: it completes, and the first has an update of its own.
    {"two devices back together",
     "--count 2 --replug-after 200",
     "",
     "/: Download complete/ {f = 1} f && /Programming/ {p = 1} END {exit !p}",
     "",
     false,
     0,
     {"Velmar210 12345678: Download complete.", "Velmar210 12345679: Download complete.",
      "the Velmar210 connect .."},
     {"serial=\"12345678\"", "serial=\"12345679\"", "reconnects=1 result=complete"},
     [](const TempDir& dir) {
         for (const char* file : {"device.bin.1", "device.bin.2"}) {
             const std::vector<std::uint8_t> memory = ReadAll(dir.File(file));
             ASSERT_EQ(memory.size(), kMemorySize) << file;
             // Each holds the date; the first was updated twice.
             EXPECT_TRUE(std::equal(memory.begin() + kDateBlock, memory.begin() + kDateBlock + 10,
                                    Reference().begin() + kDateBlock))
                 << file;
         }
     }},
    // The date sector's erase fails on a device that holds a database: nothing
    // changed, and the message says so.
    {"failed date erase",
     "--erase-error-at 0x003E0000",
     "",
     "",
     "",
     true,
     1,
     {"The Velmar210 was not changed: it still holds the database it had."},
     {"result=failed", "still holds the database it had"},
     [](const TempDir& dir) {
         IsReference(dir.File("device.bin"));  // as the first update left it
     }},
    // The device leaves during its identity read and another Velmar210 comes
    // back: the first arrival ends with its own line, the other is updated.
    {"another device during the identity read",
     "--unplug-at-byte 0 --replug-after 200 --replug-serial 87654321",
     "",
     "",
     "",
     false,
     1,
     {"Velmar210 12345678:", "Velmar210 87654321: Download complete."},
     {"serial=\"12345678\"", "reconnects=1 result=failed", "serial=\"87654321\""},
     [](const TempDir& dir) {
         // Its own identity block aside, the other one holds an update's memory.
         const std::vector<std::uint8_t> other = ReadAll(dir.File("device.bin.replug"));
         ASSERT_EQ(other.size(), kMemorySize);
         EXPECT_TRUE(std::equal(other.begin(), other.begin() + kIdentityBlock, Reference().begin()))
             << "the other device's memory differs from an undisturbed update's";
         const std::vector<std::uint8_t> first = ReadAll(dir.File("device.bin"));
         ASSERT_EQ(first.size(), kMemorySize);
         EXPECT_EQ(first[kDateBlock], 0xFF) << "the first device was changed";
         EXPECT_EQ(first[0], 0xFF) << "the first device was changed";
     }},
    // Strings that take 1.5 s each, back after 0.2 s, a return wait of 4 s:
    // the wait counts from the return, not from the end of its identification.
    {"slow strings back in time",
     "--slow-strings 1500 --replug-after 200 --unplug-at-byte 2000",
     "",
     "",
     "--timeout 4",
     false,
     0,
     {"the Velmar210 connect ..", "Velmar210 12345678: Download complete."},
     {"reconnects=1 result=complete"},
     [](const TempDir& dir) { IsReference(dir.File("device.bin")); }},
};

INSTANTIATE_TEST_SUITE_P(ArrivalOverLibusb, ArrivalAt, testing::ValuesIn(kArrivals),
                         RowName<ArrivalCase>);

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

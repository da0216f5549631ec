// The whole update of the console updater through libusb: the same result in
// the device's memory as with the in-process emulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kMemorySize = 4 * 1024 * 1024;
constexpr std::size_t kDateBlock = 0x003E0000;

TEST(UpdaterOverLibusb, UpdatesTheDeviceLikeTheInProcessEmulator) {
    VELMAR_REQUIRE_EMULATION();
    const std::string updater = std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane";
    if (::access(updater.c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const CommandRun usb = EmuRun("--memory " + dir.File("usb.bin"),
                                  Dist("DFUpdate_corvane") + " --console --once", 120);
    ASSERT_EQ(usb.exit, 0) << usb.out;
    EXPECT_NE(usb.out.find("Upgrade successful !"), std::string::npos) << usb.out;

    const CommandRun inProcess = RunShell(
        Dist("DFUpdate_corvane") + " --console --once --emulate=" + dir.File("direct.bin"), 120);
    ASSERT_EQ(inProcess.exit, 0) << inProcess.out;

    const std::vector<std::uint8_t> viaUsb = ReadAll(dir.File("usb.bin"));
    const std::vector<std::uint8_t> direct = ReadAll(dir.File("direct.bin"));
    ASSERT_EQ(viaUsb.size(), kMemorySize);
    // A package at 0 and today's date were programmed...
    EXPECT_NE(viaUsb[0], 0xFF);
    EXPECT_NE(viaUsb[kDateBlock], 0xFF);
    // ...byte for byte as the in-process emulator got them (both runs share
    // the database and, but for a run across midnight, the date).
    EXPECT_TRUE(viaUsb == direct) << "the memories differ";
}

std::string Updater() {
    return std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Three Velmar210s plugged in: --once updates each of them once, one after the
// other, with one result line and one log line each, and ends with 0.
TEST(UpdaterOverLibusb, ThreeDevicesAreUpdatedInOneSitting) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const CommandRun run =
        EmuRun("--count 3 --memory " + dir.File("m.bin") + " --stats " + dir.File("stats"),
               "env XDG_STATE_HOME=" + dir.File("state") + " " + Dist("DFUpdate_corvane") +
                   " --console --once",
               180);
    ASSERT_EQ(run.exit, 0) << run.out;
    for (const std::string serial : {"12345678", "12345679", "12345680"}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(Occurrences(run.out, "Velmar210 " + serial + ": Download complete."), 1u)
            << run.out;
    }
    EXPECT_EQ(Occurrences(run.out, "2 more connected Velmar210s wait for their update."), 1u);
    EXPECT_EQ(Occurrences(run.out, "One more connected Velmar210 waits for its update."), 1u);

    std::ifstream log(dir.File("state") + "/velmar210/updates.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    std::string all;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("result=complete"), std::string::npos) << line;
        all += line + "\n";
    }
    for (const std::string serial : {"12345678", "12345679", "12345680"})
        EXPECT_EQ(Occurrences(all, "serial=\"" + serial + "\""), 1u) << all;

    // Each device holds a package and the date; the later packages carry later
    // pairing numbers, so they differ from the first but not in their length.
    const std::vector<std::uint8_t> first = ReadAll(dir.File("m.bin.1"));
    ASSERT_EQ(first.size(), kMemorySize);
    const auto used = [](const std::vector<std::uint8_t>& memory) {
        std::size_t end = kDateBlock;
        while (end > 0 && memory[end - 1] == 0xFF)
            --end;
        return end;
    };
    for (const char* name : {"m.bin.2", "m.bin.3"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> memory = ReadAll(dir.File(name));
        ASSERT_EQ(memory.size(), kMemorySize);
        EXPECT_NE(memory[0], 0xFF);
        EXPECT_EQ(used(memory), used(first));
        EXPECT_FALSE(std::equal(memory.begin(), memory.begin() + used(first), first.begin()));
        EXPECT_TRUE(std::equal(memory.begin() + kDateBlock, memory.begin() + kDateBlock + 10,
                               first.begin() + kDateBlock));
    }
    EXPECT_EQ(first[kDateBlock + 8], '\r');

    // Each sector is erased once an update: the package's 4 KiB sectors and
    // the date's.
    const long long sectors = static_cast<long long>((used(first) + 4095) / 4096) + 1;
    for (const char* device : {"device-1-", "device-2-", "device-3-"})
        EXPECT_EQ(StatFigure(dir.File("stats"), std::string(device) + "page-erases"), sectors)
            << device;
}

TEST(UpdaterOverLibusb, AForeignDfuDeviceIsLeftUntouched) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const std::string memory = "--memory " + dir.File("foreign.bin");
    ASSERT_EQ(EmuRun(memory, "true").exit, 0);  // the device's memory as it comes
    const std::vector<std::uint8_t> before = ReadAll(dir.File("foreign.bin"));
    // A DfuSe device whose alternate setting 1 is writeable memory, but not
    // the Velmar210's: the updater waits for a Velmar210 and says why.
    const CommandRun run =
        EmuRun(memory + " --layout1 '@Other Flash /0x08000000/512*002Kg'",
               "timeout -s INT 4 " + Dist("DFUpdate_corvane") + " --console --once", 60);
    EXPECT_EQ(run.exit, 124) << run.out;
    EXPECT_NE(run.out.find("A DFU device that is not a Velmar210 is connected."), std::string::npos)
        << run.out;
    EXPECT_TRUE(ReadAll(dir.File("foreign.bin")) == before) << "the foreign device was changed";
}

TEST(UpdaterOverLibusb, ADeviceThatReadsBackWrongBytesFailsVerificationWithoutADate) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const CommandRun run =
        EmuRun("--memory " + dir.File("corrupt.bin") + " --corrupt-read-at 0x1000",
               Dist("DFUpdate_corvane") + " --console --once", 120);
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_NE(run.out.find("Verification failed at 0x00001000"), std::string::npos) << run.out;
    const std::vector<std::uint8_t> memory = ReadAll(dir.File("corrupt.bin"));
    ASSERT_EQ(memory.size(), kMemorySize);
    EXPECT_NE(memory[0], 0xFF);  // the package was written...
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(memory[kDateBlock + i], 0xFF) << i;  // ...but no date stands over it
}

// The memory the console updater leaves in a new device with the in-process
// emulator: the reference result of an update.
std::vector<std::uint8_t> ReferenceUpdate(const TempDir& dir) {
    const CommandRun run = RunShell(
        Dist("DFUpdate_corvane") + " --console --once --emulate=" + dir.File("reference.bin"), 120);
    EXPECT_EQ(run.exit, 0) << run.out;
    return ReadAll(dir.File("reference.bin"));
}

// Two sessions of one user (each its own runtime folder, so the instance
// lock does not keep the second out): while the first updates the device, its
// interface stays claimed: a DFU tool is refused as busy, and the second
// updater waits for it to be let go, sending it nothing. The first completes
// undisturbed; the second then updates the device as well, and the memory is
// a single update's.
TEST(UpdaterOverLibusb, ASecondUpdaterWaitsAndADfuToolIsRefusedWhileTheDeviceIsUpdated) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    for (const char* session : {"first", "second"})
        ASSERT_EQ(::mkdir(dir.File(session).c_str(), 0700), 0);
    const std::string first = dir.File("first.out");
    // Another DFU tool, where it is installed, tries to write over the date block.
    std::string otherTool;
    if (::access("/usr/bin/dfu-util", X_OK) == 0) {
        WriteAll(dir.File("junk.bin"), Pattern(2048));
        otherTool = "dfu-util -a 1 -s 0x003E0000 -D " + dir.File("junk.bin") +
                    "; echo \"dfu-util exit $?\"; ";
    }
    // The second starts once the first has read the identity ("Please Wait"):
    // it holds the device from then until the date is written, seconds later
    // with the device's erase times.
    const std::string script =
        "XDG_RUNTIME_DIR=" + dir.File("first") + " " + Dist("DFUpdate_corvane") +
        " --console --once >" + first + " 2>&1 & pid=$!; n=0; until grep -q \"Please Wait\" " +
        first + " || [ $n -ge 600 ]; do sleep 0.05; n=$((n+1)); done; " + otherTool +
        Dist("velmar-dfu") + " identity; echo \"tool $?\"; XDG_RUNTIME_DIR=" + dir.File("second") +
        " " + Dist("DFUpdate_corvane") + " --console --once; echo \"second $?\"; wait $pid; " +
        "echo \"first $?\"";
    const CommandRun run =
        EmuRun("--memory " + dir.File("device.bin") + " --poll-timeout 1 --erase-poll-timeout 20",
               "sh -c '" + script + "'", 180);
    const std::string firstOut = ReadText(first);
    EXPECT_NE(run.out.find("first 0"), std::string::npos) << run.out << firstOut;
    EXPECT_NE(firstOut.find("Upgrade successful !"), std::string::npos) << firstOut;
    EXPECT_NE(run.out.find("second 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("tool 1"), std::string::npos) << run.out;
    if (!otherTool.empty()) {
        EXPECT_EQ(run.out.find("dfu-util exit 0"), std::string::npos) << run.out;
    }
    // Both say why: the updater in its status, the tool in its error.
    const std::string busy = "another program (an updater or a DFU tool) is using the device";
    EXPECT_NE(run.out.find("Another program is using the Velmar210. Waiting for it to let go..."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(busy), std::string::npos) << "velmar-dfu does not say why: " << run.out;
    // An update's result: nothing of the second reached the device while the
    // first updated it.
    EXPECT_TRUE(ReadAll(dir.File("device.bin")) == ReferenceUpdate(dir))
        << "the memory differs from a single update's";
}

// Each string of a device is read once for its arrival, however often
// discovery looks; a second DFU device on the bus (not a Velmar210) is asked
// nothing after that while the Velmar210 is updated.
TEST(UpdaterOverLibusb, ReadsTheStringsOncePerArrivalAndLeavesAnotherDfuDeviceAlone) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const std::string bus =
        "--count 2 --layout1 '@Other Flash /0x08000000/512*002Kg' "
        "--layout1-on 2 --memory " +
        dir.File("device.bin");
    // One look at the bus reads each device's arrival once.
    const CommandRun list =
        EmuRun(bus + " --stats " + dir.File("list.stats"), Dist("velmar-dfu") + " list");
    ASSERT_EQ(list.exit, 0) << list.out;
    const long long arrivalStrings = StatFigure(dir.File("list.stats"), "device-1-string-requests");
    const long long foreignArrival =
        StatFigure(dir.File("list.stats"), "device-2-control-transfers");
    ASSERT_GT(arrivalStrings, 0);
    ASSERT_GT(foreignArrival, 0);
    const std::vector<std::uint8_t> foreignBefore = ReadAll(dir.File("device.bin.2"));

    const CommandRun update = EmuRun(bus + " --stats " + dir.File("update.stats"),
                                     Dist("DFUpdate_corvane") + " --console --once", 120);
    ASSERT_EQ(update.exit, 0) << update.out;
    EXPECT_EQ(StatFigure(dir.File("update.stats"), "device-1-string-requests"), arrivalStrings);
    EXPECT_EQ(StatFigure(dir.File("update.stats"), "device-2-control-transfers"), foreignArrival);
    EXPECT_TRUE(ReadAll(dir.File("device.bin.2")) == foreignBefore);
    EXPECT_TRUE(ReadAll(dir.File("device.bin.1")) == ReferenceUpdate(dir))
        << "the Velmar210's memory differs from a single update's";
}

// A device that takes over a second for each string is still being identified
// while they are read: never called foreign, and updated once they are in.
TEST(UpdaterOverLibusb, ADeviceWithSlowStringsIsIdentifiedNotCalledForeign) {
    VELMAR_REQUIRE_EMULATION();
    if (::access(Updater().c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const CommandRun run = EmuRun("--slow-strings 1200 --memory " + dir.File("device.bin"),
                                  Dist("DFUpdate_corvane") + " --console --once", 120);
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("not a Velmar210"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace velmar::test

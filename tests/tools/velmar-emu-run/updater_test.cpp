// The whole update of the console updater through libusb: the same result in
// the device's memory as with the in-process emulator.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace velmar::test

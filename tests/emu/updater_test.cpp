// The whole update of the console updater through libusb: the same result in
// the device's memory as with the in-process emulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include "emu_run.h"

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

}  // namespace
}  // namespace velmar::test

// Debian's dfu-util as an independent host: it must find, program, read and
// release the emulated Velmar210 the way it does a real DfuSe device.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::size_t kMemorySize = 4 * 1024 * 1024;

class DfuUtil : public ::testing::Test {
protected:
    void SetUp() override {
        VELMAR_REQUIRE_EMULATION();
        if (RunShell("dfu-util --version").exit != 0)
            GTEST_SKIP() << "dfu-util is not installed (scripts/setup-deps installs it)";
    }
    TempDir dir_;
};

TEST_F(DfuUtil, ListsBothAlternateSettings) {
    const CommandRun run = EmuRun("--serial 24681357", "dfu-util -l");
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(
        run.out.find("Found DFU: [1209:7210] ver=0200, devnum=2, cfg=1, intf=0, path=\"1-1\", "
                     "alt=1, name=\"@Velmar210 Data /0x00000000/1024*004Kg\", "
                     "serial=\"24681357\""),
        std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("alt=0, name=\"@Internal Flash /0x08000000/04*016Ka,01*064Ka,07*128Ka\""),
        std::string::npos)
        << run.out;
}

// dfu-util takes the addresses from the DfuSe file (it refuses -s ADDRESS with
// one), erases the pages it covers, programs it, and reads it back with -U.
TEST_F(DfuUtil, DownloadsADfuseFileAndUploadsItBack) {
    const std::uint32_t address = 0x00030000;
    const std::vector<std::uint8_t> payload = Pattern(200 * 1024 + 3, 4);
    MakeDfuseFile(dir_, "image.dfu", address, payload);
    const std::string memory = "--memory " + dir_.File("memory.bin");

    const CommandRun download = EmuRun(memory, "dfu-util -a 1 -D " + dir_.File("image.dfu"));
    ASSERT_EQ(download.exit, 0) << download.out;
    std::vector<std::uint8_t> device = ReadAll(dir_.File("memory.bin"));
    ASSERT_EQ(device.size(), kMemorySize);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), device.begin() + address));
    EXPECT_EQ(device[address + payload.size()], 0xFF);

    const CommandRun upload =
        EmuRun(memory, "dfu-util -a 1 -s " + std::to_string(address) + ":" +
                           std::to_string(payload.size()) + " -U " + dir_.File("back.bin"));
    ASSERT_EQ(upload.exit, 0) << upload.out;
    EXPECT_EQ(ReadAll(dir_.File("back.bin")), payload);
}

// Leaving: Set Address Pointer, a zero-length DNLOAD and GETSTATUS; the device
// then resets out of DFU mode and is gone from the bus.
TEST_F(DfuUtil, LeavesAfterARawDownloadAndTheDeviceIsGone) {
    const std::vector<std::uint8_t> payload = Pattern(64 * 1024, 5);
    WriteAll(dir_.File("raw.bin"), payload);
    const CommandRun run = EmuRun("--memory " + dir_.File("memory.bin"),
                                  "sh -c \"dfu-util -a 1 -s 0x0:leave -D " + dir_.File("raw.bin") +
                                      " && " + Dist("velmar-dfu") + " list\"");
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("Transitioning to dfuMANIFEST state"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("No DFU-mode device is present."), std::string::npos) << run.out;
    const std::vector<std::uint8_t> device = ReadAll(dir_.File("memory.bin"));
    ASSERT_EQ(device.size(), kMemorySize);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), device.begin()));
}

// What dfu-util writes, velmar-dfu reads, and the other way round.
TEST_F(DfuUtil, AgreesWithVelmarDfuOnTheSameMemory) {
    const std::vector<std::uint8_t> payload = Pattern(40 * 1024, 6);
    MakeDfuseFile(dir_, "image.dfu", 0x1000, payload);
    const std::string memory = "--memory " + dir_.File("memory.bin");
    ASSERT_EQ(EmuRun(memory, Dist("velmar-dfu") + " download " + dir_.File("image.dfu")).exit, 0);
    const CommandRun upload =
        EmuRun(memory, "dfu-util -a 1 -s 0x1000:" + std::to_string(payload.size()) + " -U " +
                           dir_.File("back.bin"));
    ASSERT_EQ(upload.exit, 0) << upload.out;
    EXPECT_EQ(ReadAll(dir_.File("back.bin")), payload);
}

}  // namespace
}  // namespace velmar::test

// velmar-dfu without --emulate: our libusb backend, for real, against the
// emulated Velmar210 behind umockdev.
#include <gtest/gtest.h>

#include "emu_run.h"

namespace velmar::test {
namespace {

constexpr std::uint32_t kIdentity = 0x003FB000;
constexpr std::size_t kMemorySize = 4 * 1024 * 1024;

TEST(VelmarDfuOverLibusb, ListAndIdentityReadTheDeviceThroughLibusb) {
    VELMAR_REQUIRE_EMULATION();
    const CommandRun list = EmuRun("", Dist("velmar-dfu") + " list");
    ASSERT_EQ(list.exit, 0) << list.out;
    // A path of libusb's (bus and port), not of the in-process emulator.
    EXPECT_NE(list.out.find("usb-1-1-if0  1209:7210  serial 12345678  Velmar210 DFU"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("transfer size 2048"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("alt 1: @Velmar210 Data /0x00000000/1024*004Kg"), std::string::npos)
        << list.out;

    const CommandRun identity =
        EmuRun("--serial 87654321 --model Testmodel", Dist("velmar-dfu") + " identity");
    ASSERT_EQ(identity.exit, 0) << identity.out;
    EXPECT_NE(identity.out.find("Serial: 87654321\nModel: Testmodel\n"), std::string::npos)
        << identity.out;
}

TEST(VelmarDfuOverLibusb, DownloadsIntoTheDeviceMemoryAndUploadsItBack) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const std::uint32_t address = 0x00021000;  // not at a block or erase boundary of 8 KiB
    const std::vector<std::uint8_t> payload = Pattern(96 * 1024 + 100, 1);
    MakeDfuseFile(dir, "image.dfu", address, payload);
    const std::string memory = "--memory " + dir.File("memory.bin");

    const CommandRun download =
        EmuRun(memory, Dist("velmar-dfu") + " download --verify " + dir.File("image.dfu"));
    ASSERT_EQ(download.exit, 0) << download.out;
    EXPECT_NE(download.out.find("verified"), std::string::npos) << download.out;

    // The memory file is the device's memory: the payload where the file put
    // it, erased flash around it, the identity block untouched.
    const std::vector<std::uint8_t> device = ReadAll(dir.File("memory.bin"));
    ASSERT_EQ(device.size(), kMemorySize);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), device.begin() + address));
    EXPECT_EQ(device[address - 1], 0xFF);
    EXPECT_EQ(device[address + payload.size()], 0xFF);
    EXPECT_EQ(std::string(device.begin() + kIdentity, device.begin() + kIdentity + 8), "12345678");

    const CommandRun upload =
        EmuRun(memory, Dist("velmar-dfu") + " upload -o " + dir.File("back.bin") + " " +
                           std::to_string(address) + ":" + std::to_string(payload.size()));
    ASSERT_EQ(upload.exit, 0) << upload.out;
    EXPECT_EQ(ReadAll(dir.File("back.bin")), payload);
}

// Each fault ends the command with the error a user can act on, well within
// the time limit (a hang would end in timeout's status 124).
TEST(VelmarDfuOverLibusb, FaultsEndTheDownloadWithTheRightErrorAndNoHang) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    MakeDfuseFile(dir, "image.dfu", 0, Pattern(64 * 1024, 2));
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"--stall DNLOAD --stall-after 3", "the device stalled the request"},
        {"--unplug-at-byte 40000", "download failed: DNLOAD of block 21: the device was unplugged"},
        // libusb gives up after the host's transfer time-out and discards the URB.
        {"--no-answer GETSTATUS", "GETSTATUS: the device did not answer in time"},
        {"--write-error-at 0x8000", "writing the block at 0x00008000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const CommandRun run =
            EmuRun(c.options, Dist("velmar-dfu") + " download " + dir.File("image.dfu"), 40);
        EXPECT_EQ(run.exit, 1) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

TEST(VelmarDfuOverLibusb, AnUnpluggedDeviceIsGoneForTheNextCommand) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    MakeDfuseFile(dir, "image.dfu", 0, Pattern(16 * 1024, 3));
    const CommandRun run = EmuRun(
        "--unplug-at-byte 5000", "sh -c \"" + Dist("velmar-dfu") + " download " +
                                     dir.File("image.dfu") + "; " + Dist("velmar-dfu") + " list\"");
    EXPECT_NE(run.out.find("the device was unplugged"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("No DFU-mode device is present."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace velmar::test

// velmar-dfu without --emulate: our libusb backend, for real, against the
// emulated Velmar210 behind umockdev.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr std::uint32_t kIdentity = 0x003FB000;
constexpr std::size_t kMemorySize = 4 * 1024 * 1024;

TEST(VelmarDfuOverLibusb, ListAndIdentityReadTheDeviceThroughLibusb) {
    VELMAR_REQUIRE_EMULATION();
    const CommandRun list = EmuRun("", Dist("velmar-dfu") + " list");
    ASSERT_EQ(list.exit, 0) << list.out;
    // A path of libusb's (bus and port), not of the in-process emulator.
    EXPECT_NE(list.out.find("usb-1-1-if0  1209:7210  serial 12345678  Velmar210 DFU"),
              std::string::npos)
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

// Several devices: each listed with its USB serial number; without a choice
// a command lists them and refuses, as with no device it would fail; --serial
// and --device choose one. Each keeps its memory in a file of its own.
TEST(VelmarDfuOverLibusb, SeveralDevicesAreListedAndOneMustBeChosen) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const std::string options = "--count 2 --memory " + dir.File("memory.bin");
    const CommandRun list = EmuRun(options, Dist("velmar-dfu") + " list");
    ASSERT_EQ(list.exit, 0) << list.out;
    EXPECT_NE(list.out.find("usb-1-1-if0  1209:7210  serial 12345678  Velmar210 DFU"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("usb-1-2-if0  1209:7210  serial 12345679  Velmar210 DFU"),
              std::string::npos)
        << list.out;

    const CommandRun refused = EmuRun(options, Dist("velmar-dfu") + " identity");
    EXPECT_EQ(refused.exit, 2) << refused.out;
    EXPECT_NE(refused.out.find("2 DFU-mode devices are connected:\n"
                               "  usb-1-1-if0  1209:7210  serial 12345678  Velmar210 DFU\n"
                               "  usb-1-2-if0  1209:7210  serial 12345679  Velmar210 DFU\n"
                               "choose one with --serial TEXT or --device PATH"),
              std::string::npos)
        << refused.out;

    const CommandRun bySerial = EmuRun(options, Dist("velmar-dfu") + " --serial 12345679 identity");
    EXPECT_EQ(bySerial.exit, 0) << bySerial.out;
    EXPECT_NE(bySerial.out.find("Serial: 12345679\n"), std::string::npos) << bySerial.out;
    const CommandRun byPath =
        EmuRun(options, Dist("velmar-dfu") + " identity --device usb-1-1-if0 --json");
    EXPECT_NE(byPath.out.find("\"serial\": \"12345678\""), std::string::npos) << byPath.out;

    // The memory files hold each device's own identity.
    for (const auto& [file, serial] :
         {std::pair{"memory.bin.1", "12345678"}, std::pair{"memory.bin.2", "12345679"}}) {
        const std::vector<std::uint8_t> memory = ReadAll(dir.File(file));
        ASSERT_EQ(memory.size(), kMemorySize) << file;
        EXPECT_EQ(std::string(memory.begin() + kIdentity, memory.begin() + kIdentity + 8), serial);
    }
}

// -v says what the tool does; -vv adds libusb's own debug output.
TEST(VelmarDfuOverLibusb, VerbosityLevels) {
    VELMAR_REQUIRE_EMULATION();
    const CommandRun quiet = EmuRun("", Dist("velmar-dfu") + " identity");
    const CommandRun verbose = EmuRun("", Dist("velmar-dfu") + " -v identity");
    const CommandRun debug = EmuRun("", Dist("velmar-dfu") + " identity -vv");
    EXPECT_EQ(quiet.out, "Serial: 12345678\nModel: Velmar210\n");
    EXPECT_NE(verbose.out.find("velmar-dfu: using usb-1-1-if0"), std::string::npos) << verbose.out;
    EXPECT_EQ(verbose.out.find("libusb:"), std::string::npos) << verbose.out;
    EXPECT_NE(debug.out.find("libusb: debug"), std::string::npos) << debug.out;
}

// Ctrl-C stops the operation, ends the progress line and exits with 130.
TEST(VelmarDfuOverLibusb, AnInterruptedDownloadStopsCleanly) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    MakeDfuseFile(dir, "image.dfu", 0, Pattern(1024 * 1024, 3));
    // 5 ms a block: the download takes seconds, the interrupt comes after one.
    const CommandRun run = RunShell("timeout --preserve-status -s INT 1 " + Dist("velmar-emu-run") +
                                    " --poll-timeout 5 -- " + Dist("velmar-dfu") + " download " +
                                    dir.File("image.dfu"));
    EXPECT_EQ(run.exit, 130) << run.out;
    // Erasing or programming, whichever the interrupt meets on a slow machine.
    EXPECT_THAT(run.out,
                ::testing::MatchesRegex("(.*\n)?velmar-dfu: (erase|download) interrupted\n"));
    EXPECT_EQ(run.out.find("download: 100%"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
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

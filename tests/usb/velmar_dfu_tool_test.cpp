/*
 * Runs the built velmar-dfu program as a child process and judges it by its exit code and printed
 * text. Where memory contents matter, a test fills memory files through device objects of its own,
 * lets the tool work on them, then opens the result again to compare. Each test starts with an
 * empty directory, which is removed afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/usb/velmar210_device.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    // -1 when the command could not be started or did not exit normally, for example when a signal
    // ended it.
    int exitCode;
    std::string output;  // stdout and stderr together
};

Result RunTool(const std::string& arguments) {
    // The shell splits this string, so the caller must quote an argument that holds spaces or
    // shell characters.
    const std::string command = std::string(VELMAR_DIST_DIR) + "/velmar-dfu " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "cannot run " + command};
    std::string output;
    std::array<char, 4096> buffer;
    // Reads until the stream ends before pclose waits, so a child with much output cannot block on
    // a full pipe.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class VelmarDfuTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart.
        dir_ = fs::temp_directory_path() / ("velmar-dfu-tool-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    // The memory file of an emulated device, as another process left it.
    static velmar::Velmar210Device Device(const std::string& memoryFile) {
        velmar::Velmar210Config config;
        config.memoryFile = memoryFile;
        return velmar::Velmar210Device(config);
    }

    fs::path dir_;
};

TEST_F(VelmarDfuTool, ListAndIdentityOfTheEmulatedDevice) {
    Result list = RunTool("list --emulate");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("alt 1: @Velmar210 Data /0x00000000/1024*004Kg"), std::string::npos)
        << list.output;
    Result identity = RunTool("identity --emulate");
    EXPECT_EQ(identity.exitCode, 0) << identity.output;
    EXPECT_NE(identity.output.find("Serial: 12345678\nModel: Velmar210\n"), std::string::npos)
        << identity.output;
}

// One process reads a device into a DfuSe file, another programs it into a second
// device; the memory files carry both devices between the processes.
TEST_F(VelmarDfuTool, UploadThenDownloadCopiesMemoryBetweenDevices) {
    Bytes pattern(10000);
    // 37 is odd, so the bytes (5, 42, 79, ...) take 256 different values before repeating, and
    // data shifted by a few bytes does not match.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 37 + 5);
    {
        // The inner block ends this object before the tool opens the same file.
        auto source = Device(File("a.bin"));
        source.StoreMemory(1, 0x1000, pattern);
    }
    {
        auto target = Device(File("b.bin"));
        target.StoreMemory(1, 0x1000, Bytes(0x3000, 0x00));  // old data that must be erased
    }
    Result up = RunTool("upload --emulate=" + File("a.bin") + " 0x1000:10000 -o " + File("x.dfu"));
    ASSERT_EQ(up.exitCode, 0) << up.output;
    Result down = RunTool("download --verify --emulate=" + File("b.bin") + " " + File("x.dfu"));
    ASSERT_EQ(down.exitCode, 0) << down.output;
    EXPECT_NE(down.output.find("verified"), std::string::npos) << down.output;

    auto target = Device(File("b.bin"));
    EXPECT_EQ(target.ReadMemory(1, 0x1000, 10000), pattern);
    // The image ends at 0x3710, inside the 4 KB sector at 0x3000. Erasing works on whole sectors,
    // so the 2288 old bytes up to 0x3FFF read 0xFF.
    EXPECT_EQ(target.ReadMemory(1, 0x1000 + 10000, 0x3000 - 10000), Bytes(0x3000 - 10000, 0xFF));
    // The serial lies outside the erased sectors and must survive the download.
    EXPECT_EQ(target.ReadMemory(1, 0x3FB000, 8), Bytes({'1', '2', '3', '4', '5', '6', '7', '8'}));
}

TEST_F(VelmarDfuTool, FailuresSayWhatToDoAndExitNonZero) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // The second case needs a valid file whose address, 0x08000000, lies beyond the 4 MB data
    // memory.
    ASSERT_EQ(RunTool("upload --emulate --alt 0 0x08000000:16 -o " + File("fw.dfu")).exitCode, 0);
    // Exit code 2 marks a command line that makes no sense, 1 a request that failed when tried.
    // The range 0x3FFFF0:32 runs 16 bytes past the end, so the message names 0x00400000, the first
    // address without a sector.
    const Case cases[] = {
        {"download --emulate " + File("missing.dfu"), 1, "no such file"},
        {"download --emulate " + File("fw.dfu"), 1, "does not fit the device's memory"},
        {"upload --emulate 0x3FFFF0:32 -o " + File("x.bin"), 1, "no sector at 0x00400000"},
        {"upload --emulate 0x3FFFF0 -o " + File("x.bin"), 2, "is not a range ADDRESS:LENGTH"},
        {"upload --emulate 0:4 0x10:4 -o " + File("x.bin"), 2, "several ranges need a DfuSe"},
        {"identity --emulate --device emu:velmar210:7", 1, "no DFU-mode device with the path"},
        {"identity --emulate=" + File("nodir/m.bin"), 1, "cannot start the emulated device"},
        {"frobnicate", 2, "'frobnicate' is not a command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = RunTool(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace

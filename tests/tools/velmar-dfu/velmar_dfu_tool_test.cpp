#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/usb/emulated/velmar210_device.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    int exitCode;
    std::string output;  // stdout and stderr together
};

Result RunTool(const std::string& arguments) {
    const std::string command = std::string(VELMAR_DIST_DIR) + "/velmar-dfu " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "cannot run " + command};
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class VelmarDfuTool : public ::testing::Test {
protected:
    void SetUp() override {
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
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 37 + 5);
    {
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
    EXPECT_EQ(target.ReadMemory(1, 0x1000 + 10000, 0x3000 - 10000), Bytes(0x3000 - 10000, 0xFF));
    EXPECT_EQ(target.ReadMemory(1, 0x3FB000, 8), Bytes({'1', '2', '3', '4', '5', '6', '7', '8'}));
}

TEST_F(VelmarDfuTool, FailuresSayWhatToDoAndExitNonZero) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    ASSERT_EQ(RunTool("upload --emulate --alt 0 0x08000000:16 -o " + File("fw.dfu")).exitCode, 0);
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

QJsonObject JsonOf(const Result& run) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.output;
    return document.object();
}

TEST_F(VelmarDfuTool, ListAndIdentityAsJson) {
    const Result list = RunTool("list --json --emulate 2>/dev/null");
    ASSERT_EQ(list.exitCode, 0) << list.output;
    const QJsonArray devices = JsonOf(list)["devices"].toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject device = devices.at(0).toObject();
    EXPECT_EQ(device["path"].toString(), "emu:velmar210:1");
    EXPECT_EQ(device["serial"].toString(), "12345678");
    EXPECT_EQ(device["vendor"].toInt(), 0x1209);
    EXPECT_EQ(device["product"].toInt(), 0x7210);
    EXPECT_EQ(device["description"].toString(), "Velmar210 DFU");
    EXPECT_EQ(device["transferSize"].toInt(), 2048);
    EXPECT_EQ(device["alternates"].toArray().at(1).toObject()["name"].toString(),
              "@Velmar210 Data /0x00000000/1024*004Kg");

    const Result identity = RunTool("identity --json --emulate 2>/dev/null");
    ASSERT_EQ(identity.exitCode, 0) << identity.output;
    EXPECT_EQ(JsonOf(identity), (QJsonObject{{"device", "emu:velmar210:1"},
                                             {"usbSerial", "12345678"},
                                             {"serial", "12345678"},
                                             {"model", "Velmar210"}}));
}

// A range beyond the memory is refused before anything is allocated or sent:
// at once, and without the gigabytes its length would take.
TEST_F(VelmarDfuTool, AHugeUploadIsRefusedAtOnceWithBoundedMemory) {
    const Result run = RunTool("upload --alt 1 0x10:0xFFFFFFFF --emulate -o " + File("x.bin"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("0x00000010:4294967295 is outside the memory \"Velmar210 Data\": "
                              "no sector at 0x00400000"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(File("x.bin")));
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "KiB";  // the largest child so far

    const Result firmware =
        RunTool("upload --alt 0 0x08000000:0x100001 --emulate -o " + File("x.bin"));
    EXPECT_EQ(firmware.exitCode, 1);
    EXPECT_NE(firmware.output.find("no sector at 0x08100000"), std::string::npos)
        << firmware.output;
}

// The file reader's own words reach download; and a file with an element
// that wraps past 4 GiB is no DfuSe file.
TEST_F(VelmarDfuTool, ADamagedFileIsRefusedWithTheFailedCheck) {
    ASSERT_EQ(RunTool("upload --emulate 0:64 -o " + File("x.dfu")).exitCode, 0);
    Bytes bytes;
    {
        std::FILE* in = std::fopen(File("x.dfu").c_str(), "rb");
        for (int c; (c = std::fgetc(in)) != EOF;)
            bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(in);
    }
    bytes[bytes.size() - 1] ^= 0xFF;  // the CRC
    std::FILE* out = std::fopen(File("bad.dfu").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    const Result download = RunTool("download --emulate " + File("bad.dfu"));
    EXPECT_EQ(download.exitCode, 1);
    EXPECT_NE(download.output.find("cannot use " + File("bad.dfu") + " as a DfuSe file: "),
              std::string::npos)
        << download.output;
    EXPECT_NE(download.output.find("CRC"), std::string::npos) << download.output;
    EXPECT_EQ(download.output.find("(0x1234"), std::string::npos) << download.output;

    out = std::fopen(File("a.bin").c_str(), "wb");
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
    const Result wrap = RunTool("file-make 0xFFFFFFF8:" + File("a.bin") + " -o " + File("w.dfu"));
    EXPECT_EQ(wrap.exitCode, 1);
    EXPECT_NE(wrap.output.find("10 bytes at 0xFFFFFFF8 run past the end of the 32-bit address "
                               "space"),
              std::string::npos)
        << wrap.output;
    EXPECT_FALSE(fs::exists(File("w.dfu")));
}

// Into a pipe the progress is a few plain lines; a small read shows none.
TEST_F(VelmarDfuTool, ProgressIntoAPipeIsPlainLinesOnlyWhenItChanges) {
    // upload prints nothing else.
    const Result upload = RunTool("upload --emulate 0:0x100000 -o " + File("x.bin"));
    EXPECT_EQ(upload.exitCode, 0) << upload.output;
    EXPECT_EQ(upload.output.find('\r'), std::string::npos);
    EXPECT_EQ(upload.output.rfind("upload: 0%\n", 0), 0u) << upload.output;
    EXPECT_NE(upload.output.find("upload: 100%\n"), std::string::npos) << upload.output;
    EXPECT_LE(std::count(upload.output.begin(), upload.output.end(), '\n'), 5) << upload.output;

    const Result identity = RunTool("identity --emulate");
    EXPECT_EQ(identity.exitCode, 0);
    EXPECT_EQ(identity.output, "Serial: 12345678\nModel: Velmar210\n");
}

}  // namespace

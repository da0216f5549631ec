/*
 * Runs velmar-dfu as a separate process against an emulated device and checks exit codes, printed
 * text, JSON and the files it leaves. With a path after --emulate= the device's memory lives in
 * that file, so a test can fill it through Velmar210Device, let the tool work on it and then read
 * the result back. Without a path there is no file to carry anything over to the next run. Upload,
 * download and file-make are also joined through DfuSe files in the test's temporary directory, so
 * within a test the order of the runs matters.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dfu/dfuse_format.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = velmar::test;
using Bytes = std::vector<std::uint8_t>;
using test::CommandRun;

// Errors are merged into out by default, where the failure tests look for them. The JSON tests ask
// for Apart, since any stray line would make the document unparsable.
CommandRun RunTool(const std::string& arguments,
                   test::ErrorOutput errors = test::ErrorOutput::Merged) {
    return test::RunCommand(std::string(VELMAR_DIST_DIR) + "/velmar-dfu " + arguments, errors);
}

class VelmarDfuTool : public ::testing::Test {
protected:
    std::string File(const char* name) const { return dir_.File(name); }

    // The memory file of an emulated device, as another process left it.
    static velmar::Velmar210Device Device(const std::string& memoryFile) {
        // The tests that prepare memory let this object go out of scope before they start the
        // tool, so the two processes do not work on the same file at once.
        velmar::Velmar210Config config;
        config.memoryFile = memoryFile;
        return velmar::Velmar210Device(config);
    }

    test::TempDir dir_;
};

TEST_F(VelmarDfuTool, ListAndIdentityOfTheEmulatedDevice) {
    CommandRun list = RunTool("list --emulate");
    EXPECT_EQ(list.exit, 0) << list.out;
    // The name describes 1024 sectors of 4 KiB, 4 MiB in all, so the last address is 0x003FFFFF.
    // The sector arithmetic in the tests below rests on this.
    EXPECT_NE(list.out.find("alt 1: @Velmar210 Data /0x00000000/1024*004Kg"), std::string::npos)
        << list.out;
    CommandRun identity = RunTool("identity --emulate");
    EXPECT_EQ(identity.exit, 0) << identity.out;
    EXPECT_NE(identity.out.find("Serial: 12345678\nModel: Velmar210\n"), std::string::npos)
        << identity.out;
}

// One process reads a device into a DfuSe file, another programs it into a second
// device; the memory files carry both devices between the processes.
TEST_F(VelmarDfuTool, UploadThenDownloadCopiesMemoryBetweenDevices) {
    Bytes pattern(10000);
    // As 37 is odd, the values repeat only after 256 bytes, so data shifted by a few bytes does
    // not compare equal.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 37 + 5);
    {
        auto source = Device(File("a.bin"));
        source.StoreMemory(1, 0x1000, pattern);
    }
    {
        auto target = Device(File("b.bin"));
        // Covers three whole sectors, 0x1000 to 0x3FFF. The 10000 bytes of the pattern end at
        // 0x370F, inside the third.
        target.StoreMemory(1, 0x1000, Bytes(0x3000, 0x00));  // old data that must be erased
    }
    CommandRun up =
        RunTool("upload --emulate=" + File("a.bin") + " 0x1000:10000 -o " + File("x.dfu"));
    ASSERT_EQ(up.exit, 0) << up.out;
    CommandRun down = RunTool("download --verify --emulate=" + File("b.bin") + " " + File("x.dfu"));
    ASSERT_EQ(down.exit, 0) << down.out;
    EXPECT_NE(down.out.find("verified"), std::string::npos) << down.out;

    auto target = Device(File("b.bin"));
    EXPECT_EQ(target.ReadMemory(1, 0x1000, 10000), pattern);
    // The remaining 2288 bytes of the third sector must read as erased flash, not as the old
    // zeros.
    EXPECT_EQ(target.ReadMemory(1, 0x1000 + 10000, 0x3000 - 10000), Bytes(0x3000 - 10000, 0xFF));
    // The identity block lies outside the erased sectors and must keep the default serial number.
    EXPECT_EQ(target.ReadMemory(1, 0x3FB000, 8), Bytes({'1', '2', '3', '4', '5', '6', '7', '8'}));
}

// Two images for the same memory whose data share an erase sector: the sector is
// erased once, before either is written, so the second does not wipe the first.
TEST_F(VelmarDfuTool, DownloadErasesEachSectorOnceForAllImagesOfAMemory) {
    const Bytes a(0x100, 0x11), b(0x100, 0x22);
    velmar::DfuseFile file;
    file.images.push_back({1, "", {{0x1000, 0x100, a}}});
    file.images.push_back({1, "", {{0x1800, 0x100, b}}});
    const auto bytes = velmar::SerializeDfuse(file);
    ASSERT_TRUE(bytes.ok());
    test::WriteAll(File("two.dfu"), bytes.value());
    // Zeros make an erase visible, since erased flash reads 0xFF.
    Device(File("device.bin")).StoreMemory(1, 0, Bytes(0x3000, 0x00));

    const CommandRun down =
        RunTool("download --verify --emulate=" + File("device.bin") + " " + File("two.dfu"));
    ASSERT_EQ(down.exit, 0) << down.out;
    // Only the sector 0x1000 to 0x1FFF changes: it is erased to 0xFF, then holds a at 0x1000 and b
    // at 0x1800. The sectors before and after it keep their zeros.
    Bytes expected(0x3000, 0x00);
    std::fill_n(expected.begin() + 0x1000, 0x1000, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin() + 0x1000);
    std::copy(b.begin(), b.end(), expected.begin() + 0x1800);
    EXPECT_TRUE(Device(File("device.bin")).ReadMemory(1, 0, 0x3000) == expected);
}

TEST_F(VelmarDfuTool, FailuresSayWhatToDoAndExitNonZero) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Makes the input of the second case below; without it that case would fail for a missing file
    // instead.
    ASSERT_EQ(RunTool("upload --emulate --alt 0 0x08000000:16 -o " + File("fw.dfu")).exit, 0);
    // Usage errors exit with 2, failures of a file or device with 1. The range 0x3FFFF0:32 has its
    // first 16 bytes inside the memory, and the message names the first address beyond it,
    // 0x00400000.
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
        CommandRun r = RunTool(c.arguments);
        EXPECT_EQ(r.exit, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// Parses the whole output, so text around the JSON is an error. The check does not stop the test;
// after a failure the caller gets an empty object and its own comparisons fail as well.
QJsonObject JsonOf(const CommandRun& run) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out;
    return document.object();
}

TEST_F(VelmarDfuTool, ListAndIdentityAsJson) {
    const CommandRun list = RunTool("list --json --emulate", test::ErrorOutput::Apart);
    ASSERT_EQ(list.exit, 0) << list.out;
    const QJsonArray devices = JsonOf(list)["devices"].toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject device = devices.at(0).toObject();
    EXPECT_EQ(device["path"].toString(), "emu:velmar210:1");
    EXPECT_EQ(device["serial"].toString(), "12345678");
    // The USB ids as the text list shows them.
    EXPECT_EQ(device["vendor"].toString(), "1209");
    EXPECT_EQ(device["product"].toString(), "7210");
    EXPECT_EQ(device["description"].toString(), "Velmar210 DFU");
    EXPECT_EQ(device["transferSize"].toInt(), 2048);
    EXPECT_EQ(device["alternates"].toArray().at(1).toObject()["name"].toString(),
              "@Velmar210 Data /0x00000000/1024*004Kg");

    const CommandRun identity = RunTool("identity --json --emulate", test::ErrorOutput::Apart);
    ASSERT_EQ(identity.exit, 0) << identity.out;
    // Comparing whole objects also catches an extra or missing key, while the order of keys does
    // not matter. The outer parentheses keep the macro from splitting its arguments at the commas
    // in the braces.
    EXPECT_EQ(JsonOf(identity), (QJsonObject{{"device", "emu:velmar210:1"},
                                             {"usbSerial", "12345678"},
                                             {"serial", "12345678"},
                                             {"model", "Velmar210"}}));
}

// A range beyond the memory is refused before anything is allocated or sent:
// at once, and without the gigabytes its length would take.
TEST_F(VelmarDfuTool, AHugeUploadIsRefusedAtOnceWithBoundedMemory) {
    // In 32 bits, 0x10 + 0xFFFFFFFF would wrap to 0xF and look like an end inside the memory, so
    // the refusal depends on the range being checked without that wrap.
    const CommandRun run = RunTool("upload --alt 1 0x10:0xFFFFFFFF --emulate -o " + File("x.bin"));
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_NE(run.out.find("0x00000010:4294967295 is outside the memory \"Velmar210 Data\": "
                           "no sector at 0x00400000"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(File("x.bin")));
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in KiB, so the limit is 512 MiB, far below the 4 GiB asked for. It
    // counts children that have ended and been waited for, including those of earlier tests in
    // this process.
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "KiB";  // the largest child so far

    // One byte too long: 0x08000000 + 0x100000 = 0x08100000 is the first address past this memory.
    const CommandRun firmware =
        RunTool("upload --alt 0 0x08000000:0x100001 --emulate -o " + File("x.bin"));
    EXPECT_EQ(firmware.exit, 1);
    EXPECT_NE(firmware.out.find("no sector at 0x08100000"), std::string::npos) << firmware.out;
}

// The file reader's own words reach download; and a file with an element
// that wraps past 4 GiB is no DfuSe file.
TEST_F(VelmarDfuTool, ADamagedFileIsRefusedWithTheFailedCheck) {
    ASSERT_EQ(RunTool("upload --emulate 0:64 -o " + File("x.dfu")).exit, 0);
    Bytes bytes = test::ReadAll(File("x.dfu"));
    // Flipping all bits of the byte makes the stored CRC wrong whatever it was.
    bytes[bytes.size() - 1] ^= 0xFF;  // the CRC
    test::WriteAll(File("bad.dfu"), bytes);
    const CommandRun download = RunTool("download --emulate " + File("bad.dfu"));
    EXPECT_EQ(download.exit, 1);
    EXPECT_NE(download.out.find("cannot use " + File("bad.dfu") + " as a DfuSe file: "),
              std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("CRC"), std::string::npos) << download.out;
    EXPECT_EQ(download.out.find("(0x1234"), std::string::npos) << download.out;

    test::WriteText(File("a.bin"), "0123456789");
    // Eight of the ten bytes fit, up to 0xFFFFFFFF; the last two would wrap round to addresses 0
    // and 1.
    const CommandRun wrap =
        RunTool("file-make 0xFFFFFFF8:" + File("a.bin") + " -o " + File("w.dfu"));
    EXPECT_EQ(wrap.exit, 1);
    EXPECT_NE(wrap.out.find("10 bytes at 0xFFFFFFF8 run past the end of the 32-bit address "
                            "space"),
              std::string::npos)
        << wrap.out;
    EXPECT_FALSE(fs::exists(File("w.dfu")));
}

// Into a pipe the progress is a few plain lines; a small read shows none.
TEST_F(VelmarDfuTool, ProgressIntoAPipeIsPlainLinesOnlyWhenItChanges) {
    // upload prints nothing else.
    const CommandRun upload = RunTool("upload --emulate 0:0x100000 -o " + File("x.bin"));
    EXPECT_EQ(upload.exit, 0) << upload.out;
    EXPECT_EQ(upload.out.find('\r'), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so the 0% line must
    // come first.
    EXPECT_EQ(upload.out.rfind("upload: 0%\n", 0), 0u) << upload.out;
    EXPECT_NE(upload.out.find("upload: 100%\n"), std::string::npos) << upload.out;
    // At 2048 bytes a transfer, 1 MiB takes 512 blocks, so a line for each block would far exceed
    // the limit.
    EXPECT_LE(std::count(upload.out.begin(), upload.out.end(), '\n'), 5) << upload.out;

    const CommandRun identity = RunTool("identity --emulate");
    EXPECT_EQ(identity.exit, 0);
    // The exact comparison, with errors merged in, fails if a single progress line appears.
    EXPECT_EQ(identity.out, "Serial: 12345678\nModel: Velmar210\n");
}

}  // namespace

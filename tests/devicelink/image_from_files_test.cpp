/*
 * Turns ordinary files into DfuSe files through the shared g_gpsl and reads them back to compare
 * their contents. AddFile lists a file with its address range, BuildImage makes one image of the
 * whole list, and WriteDfuFile writes the images built so far and empties both lists. Files have
 * to be listed before the build and images built before the write. Failures to read a file appear
 * as message boxes, which a recorder catches.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devicelink/gpsl.h"
#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/message_box.h"
#include "support/recording_message_boxes.h"
#include "support/scoped_port.h"
#include "support/test_support.h"

namespace velmar {
namespace {

// Builds DfuSe files through g_gpsl in a folder of its own, recording message
// boxes; every test must leave no image behind in the file library.
class ImageFromFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the count, so images still held by the global are released first
        // and do not raise the starting value.
        ResetGpsl(dir_.File("DFUpdate_corvane"));
        liveImages_ = LiveDfuImageCount();
    }
    void TearDown() override {
        // Counted before the reset, which would release an image still held by the global and so
        // hide that the test left it behind.
        EXPECT_EQ(LiveDfuImageCount(), liveImages_);
        ResetGpsl();
    }

    std::string Make(const std::string& name, const std::string& content) {
        const std::string path = PathOf(name);
        test::WriteText(path, content);
        return path;
    }
    std::string PathOf(const std::string& name) const { return dir_.File(name); }

    DfuseFile ReadDfu(const std::string& name) {
        auto parsed = ParseDfuse(test::ReadAll(PathOf(name)));
        EXPECT_TRUE(parsed.ok()) << parsed.error().message;
        return parsed.ok() ? parsed.value() : DfuseFile{};
    }

    static std::vector<std::uint8_t> Data(const std::string& text) {
        return {text.begin(), text.end()};
    }

    test::TempDir dir_;
    test::RecordingMessageBoxes boxes_;
    const test::ScopedPort<SetMessageBoxPort> boxesPort_{&boxes_};
    std::size_t liveImages_ = 0;
};

// The last address is start + size - 1, kept to 32 bits: 0x3FB000 + 20 - 1 is 0x3FB013, 0 + 0 - 1
// is 0xFFFFFFFF, and 0xFFFFFFFA + 10 - 1 passes the top and gives 3.
TEST_F(ImageFromFiles, AddFileListsStartAndLastAddress) {
    const struct {
        std::size_t size;
        std::uint32_t address;
        const char* range;
    } cases[] = {
        {20, 0x3FB000, "0x003FB000-0x003FB013\t"},
        {0, 0, "0x00000000-0xFFFFFFFF\t"},            // empty file: the last address wraps
        {10, 0xFFFFFFFA, "0xFFFFFFFA-0x00000003\t"},  // 32-bit arithmetic
    };
    for (const auto& c : cases) {
        const std::string path = Make("f" + std::to_string(c.size), std::string(c.size, 'x'));
        g_gpsl.AddFile(path, c.address);
        EXPECT_EQ(g_gpsl.m_files.back(), c.range + path);
    }
    EXPECT_EQ(g_gpsl.m_files.size(), 3u);
    EXPECT_TRUE(boxes_.Texts().empty());
    g_gpsl.m_files.clear();
}

TEST_F(ImageFromFiles, AddFileShowsTheSystemErrorAndListsNothing) {
    std::filesystem::create_directory(dir_.path() / "folder");
    g_gpsl.AddFile(PathOf("missing.bin"), 0);
    g_gpsl.AddFile(PathOf("folder"), 0);
    // These are system error numbers in hexadecimal: 2 stands for a missing file, and 15h, decimal
    // 21, for a folder where a file is needed.
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"IoError 00000002h", "IoError 00000015h"}));
    EXPECT_TRUE(g_gpsl.m_files.empty());
}

TEST_F(ImageFromFiles, FilesBecomeElementsOfOneImageInListOrder) {
    g_gpsl.AddFile(Make("id.bin", "00000000000000000000"), 0x3FB000);
    g_gpsl.AddFile(Make("empty.bin", ""), 0);
    g_gpsl.BuildImage(1);
    g_gpsl.AddFile(Make("date.bin", "07.03.15\r\n"), 0x3E0000);  // the list is not emptied
    g_gpsl.BuildImage(0);
    ASSERT_EQ(g_gpsl.m_images.size(), 2u);
    g_gpsl.WriteDfuFile(PathOf("out.dfu"));

    EXPECT_TRUE(boxes_.Texts().empty());
    EXPECT_TRUE(g_gpsl.m_files.empty());
    EXPECT_TRUE(g_gpsl.m_images.empty());
    const DfuseFile file = ReadDfu("out.dfu");
    EXPECT_EQ(file.vendor, 0);
    EXPECT_EQ(file.product, 0);
    EXPECT_EQ(file.release, 0);
    // An empty file still becomes an element, at its own address and with size 0.
    const std::vector<DfuseElement> first = {
        {0x3FB000, 20, Data("00000000000000000000")},
        {0, 0, {}},
    };
    // The second image was built from the same list with one more file, so it repeats both
    // elements of the first.
    std::vector<DfuseElement> second = first;
    second.push_back({0x3E0000, 10, Data("07.03.15\r\n")});
    EXPECT_EQ(file.images, (std::vector<DfuseImage>{{1, "", first}, {0, "", second}}));
}

TEST_F(ImageFromFiles, AnEmptyListStillGivesAnImage) {
    g_gpsl.BuildImage(1);
    g_gpsl.WriteDfuFile(PathOf("empty.dfu"));
    EXPECT_EQ(ReadDfu("empty.dfu").images, (std::vector<DfuseImage>{{1, "", {}}}));
    EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(ImageFromFiles, AFileDeletedBeforeBuildingGivesNoImage) {
    const std::string path = Make("gone.bin", "abc");
    g_gpsl.AddFile(path, 0);
    // Listing a file does not keep its content; the build opens it again, so a file removed in
    // between fails there.
    std::filesystem::remove(path);
    g_gpsl.BuildImage(1);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"IoError 00000002h"});
    EXPECT_TRUE(g_gpsl.m_images.empty());
    g_gpsl.WriteDfuFile(PathOf("none.dfu"));
    EXPECT_TRUE(ReadDfu("none.dfu").images.empty());
}

TEST_F(ImageFromFiles, AnUnreadableLineKeepsThePartialImage) {
    g_gpsl.AddFile(Make("a.bin", "A"), 0x1000);
    // Has neither an address range nor a tab. The build stops at this line: the element from a.bin
    // is in the image already, and b.bin after it is not added.
    g_gpsl.m_files.push_back("not a file line");
    g_gpsl.AddFile(Make("b.bin", "B"), 0x2000);
    g_gpsl.BuildImage(1);
    EXPECT_EQ(boxes_.Texts(),
              std::vector<std::string>{"Unable to insert one element in the image..."});
    g_gpsl.WriteDfuFile(PathOf("partial.dfu"));
    EXPECT_EQ(ReadDfu("partial.dfu").images,
              (std::vector<DfuseImage>{{1, "", {{0x1000, 1, Data("A")}}}}));
}

TEST_F(ImageFromFiles, AFailedCreateStillStartsAFreshList) {
    g_gpsl.AddFile(Make("a.bin", "A"), 0);
    g_gpsl.BuildImage(1);
    // The folder does not exist, so the file cannot be created. The lists must be emptied all the
    // same, or a.bin would turn up again in the next file.
    g_gpsl.WriteDfuFile(PathOf("no-such-folder/out.dfu"));
    EXPECT_FALSE(std::filesystem::exists(PathOf("no-such-folder/out.dfu")));
    EXPECT_TRUE(g_gpsl.m_files.empty());
    EXPECT_TRUE(g_gpsl.m_images.empty());

    g_gpsl.AddFile(Make("b.bin", "BB"), 0x10);
    ASSERT_EQ(g_gpsl.m_files.size(), 1u);
    g_gpsl.BuildImage(1);
    g_gpsl.WriteDfuFile(PathOf("next.dfu"));
    EXPECT_EQ(ReadDfu("next.dfu").images,
              (std::vector<DfuseImage>{{1, "", {{0x10, 2, Data("BB")}}}}));
}

}  // namespace
}  // namespace velmar

/*
 * Tests the STDFUFILES calls, which reach images and DfuSe files through numeric handles. An image
 * is built element by element and appended to a newly created file; after closing, the file is
 * opened again and its images are read back under new handles. A created file only takes images
 * and an opened one only gives them. Handles stay live in tables shared by the whole process until
 * they are destroyed or closed, so each test must release what it obtains, or the fixture's count
 * check fails.
 */
#include "platform/dfu/dfu_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/memory_layout.h"
#include "test_dfuse_fixtures.h"

namespace velmar {
namespace {

using test::Bytes;
using test::Ramp;

// The caller owns the returned handle and must destroy it. The checks are EXPECT because the
// ASSERT macros need a function that returns void.
DfuHandle NewImage(std::uint8_t alternate = 1) {
    DfuHandle image = 0;
    EXPECT_EQ(STDFUFILES_CreateImage(&image, alternate), STDFU_NOERROR);
    EXPECT_NE(image, 0u);
    return image;
}

// Inserts at `rank`, moving the elements from there on up by one; a rank equal to the count
// appends. A failed ASSERT leaves only this helper, and the calling test goes on.
void Insert(DfuHandle image, std::uint32_t rank, std::uint32_t address,
            std::vector<std::uint8_t> data) {
    // The element merely points into `data`, which dies when this helper returns, so the tests
    // rely on the image taking its own copy.
    const DfuImageElement element{address, static_cast<std::uint32_t>(data.size()), data.data()};
    ASSERT_EQ(STDFUFILES_SetImageElement(image, rank, true, element), STDFU_NOERROR);
}

// The element at `rank` read back through the calls, as the device link does:
// first the length, then the data into a buffer of that length.
DfuseElement Read(DfuHandle image, std::uint32_t rank) {
    // Without a buffer the call fills in just the address and the length.
    DfuImageElement element;
    EXPECT_EQ(STDFUFILES_GetImageElement(image, rank, &element), STDFU_NOERROR);
    std::vector<std::uint8_t> data(element.dataSize);
    // dataSize still holds the length from the first call and now tells the second one how much
    // room the buffer has.
    element.data = data.data();
    EXPECT_EQ(STDFUFILES_GetImageElement(image, rank, &element), STDFU_NOERROR);
    return {element.address, element.dataSize, data};
}

// Guards against leaked handles: the live counts after a test must equal those before it.
class DfuFiles : public ::testing::Test {
protected:
    // The counts are taken at the start rather than assumed to be zero, because the tables outlive
    // a single test.
    void SetUp() override {
        images_ = LiveDfuImageCount();
        files_ = LiveDfuFileCount();
    }
    // Every test releases what it made.
    void TearDown() override {
        EXPECT_EQ(LiveDfuImageCount(), images_);
        EXPECT_EQ(LiveDfuFileCount(), files_);
    }
    test::TempDir dir_;

private:
    std::size_t images_ = 0;
    std::size_t files_ = 0;
};

TEST_F(DfuFiles, ImagesOwnCopiesOfTheirData) {
    DfuHandle image = NewImage();
    std::vector<std::uint8_t> buffer = Bytes({1, 2, 3});
    Insert(image, 0, 0x100, buffer);
    buffer[0] = 99;  // the caller's buffer is its own
    // Rank 0 is taken, so the element at 0x100 moves to rank 1, where it is read below.
    Insert(image, 0, 0x000, Bytes({7}));
    Insert(image, 2, 0x200, Bytes({8, 9}));  // rank == count appends

    DfuHandle copy = 0;
    ASSERT_EQ(STDFUFILES_DuplicateImage(image, &copy), STDFU_NOERROR);
    ASSERT_NE(copy, image);
    std::vector<std::uint8_t> other = Bytes({5, 5, 5});
    // With false the call replaces the element at rank 1 instead of inserting, and it does so in
    // the copy alone; the original must still read 1, 2, 3.
    ASSERT_EQ(STDFUFILES_SetImageElement(copy, 1, false, {0x100, 3, other.data()}), STDFU_NOERROR);

    std::uint32_t count = 0;
    ASSERT_EQ(STDFUFILES_GetImageNbElement(image, &count), STDFU_NOERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Read(image, 0), (DfuseElement{0x000, 1, Bytes({7})}));
    EXPECT_EQ(Read(image, 1), (DfuseElement{0x100, 3, Bytes({1, 2, 3})}));
    EXPECT_EQ(Read(image, 2), (DfuseElement{0x200, 2, Bytes({8, 9})}));
    EXPECT_EQ(Read(copy, 1), (DfuseElement{0x100, 3, Bytes({5, 5, 5})}));

    ASSERT_EQ(STDFUFILES_DestroyImage(&image), STDFU_NOERROR);
    // Destroying an image also zeroes the caller's handle.
    EXPECT_EQ(image, 0u);
    EXPECT_EQ(Read(copy, 0), (DfuseElement{0x000, 1, Bytes({7})}));  // independent of the original
    ASSERT_EQ(STDFUFILES_DestroyImage(&copy), STDFU_NOERROR);
}

TEST_F(DfuFiles, StaleUnknownAndWrongKindHandlesGiveErrors) {
    DfuHandle image = NewImage();
    // Saved beforehand, since DestroyImage sets `image` to 0 and the old number would be lost.
    const DfuHandle stale = image;
    ASSERT_EQ(STDFUFILES_DestroyImage(&image), STDFU_NOERROR);

    DfuHandle file = 0;
    ASSERT_EQ(STDFUFILES_CreateNewDFUFile(dir_.File("a.dfu"), &file, 0, 0, 0), STDFU_NOERROR);
    std::uint8_t alternate = 0;
    std::uint32_t count = 0;
    // Four ways to be wrong: a released handle, zero, a number not in the table, and a live handle
    // that belongs to a file instead of an image.
    for (DfuHandle handle : {stale, DfuHandle{0}, DfuHandle{0xFFFFFFFF}, file}) {
        SCOPED_TRACE(handle);
        // DestroyImage and DuplicateImage write through their pointer, so they get a copy and
        // `handle` keeps its value for the other calls.
        DfuHandle copy = handle;
        EXPECT_EQ(STDFUFILES_DestroyImage(&copy), STDFUFILES_ERROR_BAD_HANDLE);
        EXPECT_EQ(STDFUFILES_GetImageAlternate(handle, &alternate), STDFUFILES_ERROR_BAD_HANDLE);
        EXPECT_EQ(STDFUFILES_GetImageNbElement(handle, &count), STDFUFILES_ERROR_BAD_HANDLE);
        EXPECT_EQ(STDFUFILES_SetImageName(handle, "x"), STDFUFILES_ERROR_BAD_HANDLE);
        EXPECT_EQ(STDFUFILES_DuplicateImage(handle, &copy), STDFUFILES_ERROR_BAD_HANDLE);
        EXPECT_EQ(STDFUFILES_AppendImageToDFUFile(file, handle), STDFUFILES_ERROR_BAD_HANDLE);
    }
    // The file was passed as an image above and must have survived that: it closes normally once,
    // and only the second close is refused.
    ASSERT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);
    EXPECT_EQ(STDFUFILES_CloseDFUFile(file), STDFUFILES_ERROR_BAD_HANDLE);
}

TEST_F(DfuFiles, BadArgumentsAreRefusedWithoutEffect) {
    DfuHandle image = NewImage();
    Insert(image, 0, 0x10, Bytes({1, 2, 3, 4}));
    std::vector<std::uint8_t> data = Bytes({1});
    // The image holds one element. Inserting at rank 2 would leave a gap, as 1 is the highest rank
    // that can be inserted.
    EXPECT_EQ(STDFUFILES_SetImageElement(image, 2, true, {0, 1, data.data()}),
              STDFUFILES_ERROR_BAD_PARAMETER);
    // Rank 1 would do for an insertion, but a replacement needs an element that is already there.
    EXPECT_EQ(STDFUFILES_SetImageElement(image, 1, false, {0, 1, data.data()}),
              STDFUFILES_ERROR_BAD_PARAMETER);
    // Five bytes are announced without a buffer to take them from.
    EXPECT_EQ(STDFUFILES_SetImageElement(image, 0, true, {0, 5, nullptr}),
              STDFUFILES_ERROR_BAD_PARAMETER);
    EXPECT_EQ(STDFUFILES_SetImageName(image, std::string(256, 'n')),
              STDFUFILES_ERROR_BAD_PARAMETER);
    // The explicit length keeps the zero byte inside the view; built from the literal alone, it
    // would end after "a" and be a valid name.
    EXPECT_EQ(STDFUFILES_SetImageName(image, std::string_view("a\0b", 3)),
              STDFUFILES_ERROR_BAD_PARAMETER);

    // A buffer shorter than the element receives nothing.
    std::vector<std::uint8_t> small(3, 0xAA);
    // Room for three bytes, while the element has four. The call must refuse rather than copy the
    // part that fits.
    DfuImageElement element{0, 3, small.data()};
    EXPECT_EQ(STDFUFILES_GetImageElement(image, 0, &element), STDFUFILES_ERROR_BAD_PARAMETER);
    EXPECT_EQ(small, Bytes({0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(STDFUFILES_GetImageElement(image, 1, &element), STDFUFILES_ERROR_BAD_PARAMETER);
    EXPECT_EQ(STDFUFILES_GetImageElement(image, 0, nullptr), STDFUFILES_ERROR_BAD_PARAMETER);
    EXPECT_EQ(STDFUFILES_CreateImage(nullptr, 1), STDFUFILES_ERROR_BAD_PARAMETER);
    EXPECT_EQ(STDFUFILES_FilterImageForOperation(image, nullptr, OPERATION_UPGRADE, false),
              STDFUFILES_ERROR_BAD_PARAMETER);

    // After all the refusals the image still has its single element, unchanged.
    std::uint32_t count = 0;
    ASSERT_EQ(STDFUFILES_GetImageNbElement(image, &count), STDFU_NOERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Read(image, 0), (DfuseElement{0x10, 4, Bytes({1, 2, 3, 4})}));
    STDFUFILES_DestroyImage(&image);
}

TEST_F(DfuFiles, FilesRoundTripThroughTheDisk) {
    const std::string path = dir_.File("round.dfu");
    DfuHandle firmware = NewImage(0);
    Insert(firmware, 0, 0x08000000, Ramp(100));
    DfuHandle data = NewImage(1);
    ASSERT_EQ(STDFUFILES_SetImageName(data, "Velmar210 Data"), STDFU_NOERROR);
    Insert(data, 0, 0x003FB000, Ramp(20));
    // An element without data is legal and must come back from the disk as an element of length 0,
    // not vanish.
    Insert(data, 1, 0x00000000, {});

    DfuHandle file = 0;
    ASSERT_EQ(STDFUFILES_CreateNewDFUFile(path, &file, 0x1234, 0x5678, 0x0100), STDFU_NOERROR);
    // The file is parsed while its handle is still open and before anything is appended, so
    // creating it must already have written a complete file to the disk.
    auto empty = ParseDfuse(test::ReadAll(path));  // a valid, empty file at once
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_TRUE(empty->images.empty());
    ASSERT_EQ(STDFUFILES_AppendImageToDFUFile(file, firmware), STDFU_NOERROR);
    ASSERT_EQ(STDFUFILES_AppendImageToDFUFile(file, data), STDFU_NOERROR);
    Insert(data, 2, 0x1000, Bytes({1}));  // after the append: not in the file
    DfuHandle unused = 0;
    // The handle comes from the create call, which gives a file for writing only.
    EXPECT_EQ(STDFUFILES_ReadImageFromDFUFile(file, 0, &unused), STDFUFILES_ERROR_WRONG_MODE);
    ASSERT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);

    std::uint16_t vendor = 0, product = 0, release = 0;
    std::uint8_t count = 0;
    ASSERT_EQ(STDFUFILES_OpenExistingDFUFile(path, &file, &vendor, &product, &release, &count),
              STDFU_NOERROR);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(vendor, 0x1234);
    EXPECT_EQ(product, 0x5678);
    EXPECT_EQ(release, 0x0100);
    // The reverse case: a file opened for reading takes no images.
    EXPECT_EQ(STDFUFILES_AppendImageToDFUFile(file, data), STDFUFILES_ERROR_WRONG_MODE);
    DfuHandle read = 0;
    // Indexes start at 0, so with two images 2 is the first one out of range; a negative index
    // gets the same error.
    EXPECT_EQ(STDFUFILES_ReadImageFromDFUFile(file, 2, &read), STDFUFILES_ERROR_NO_IMAGE);
    EXPECT_EQ(STDFUFILES_ReadImageFromDFUFile(file, -1, &read), STDFUFILES_ERROR_NO_IMAGE);
    ASSERT_EQ(STDFUFILES_ReadImageFromDFUFile(file, 1, &read), STDFU_NOERROR);
    ASSERT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);  // images outlive their file

    // Takes the whole image by value from its handle, which gives access to the name and the
    // elements at once.
    auto image = CopyDfuImage(read);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->alternate, 1);
    EXPECT_EQ(image->name, "Velmar210 Data");
    ASSERT_EQ(image->elements.size(), 2u);
    EXPECT_EQ(image->elements[0], test::Element(0x003FB000, Ramp(20)));
    EXPECT_EQ(image->elements[1], test::Element(0, {}));

    // The other callers pass null for what they do not need.
    ASSERT_EQ(STDFUFILES_OpenExistingDFUFile(path, &file, nullptr, nullptr, nullptr, nullptr),
              STDFU_NOERROR);
    ASSERT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);
    for (DfuHandle* h : {&firmware, &data, &read})
        ASSERT_EQ(STDFUFILES_DestroyImage(h), STDFU_NOERROR);
}

TEST_F(DfuFiles, OpeningRefusesMissingAndDamagedFiles) {
    auto good = SerializeDfuse(test::SeveralTargets()).value();
    auto badCrc = good;
    // One flipped bit leaves the length as it was, so the checksum has to be what gives the file
    // away.
    badCrc[40] ^= 1;
    test::WriteAll(dir_.File("bad-crc.dfu"), badCrc);
    test::WriteAll(dir_.File("empty.dfu"), {});
    // Linux lets a folder be opened for reading and fails only at the read, so this case needs to
    // be told apart from an ordinary file.
    std::filesystem::create_directory(dir_.File("folder.dfu"));

    const struct {
        std::string path;
        DfuResult code;
    } cases[] = {
        {dir_.File("missing.dfu"), STDFUFILES_ERROR_FILE_OPEN},
        {dir_.File("folder.dfu"), STDFUFILES_ERROR_FILE_OPEN},
        {dir_.File("empty.dfu"), STDFUFILES_ERROR_BAD_LENGTH},
        {dir_.File("bad-crc.dfu"), STDFUFILES_ERROR_BAD_CRC},
        // Not the readable "bad-crc.dfu" that the text before the zero byte names.
        {dir_.File("bad-crc.dfu") + std::string(1, '\0') + ".x", STDFUFILES_ERROR_FILE_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts out non-zero to show that a failed open resets the handle to 0.
        DfuHandle file = 77;
        std::uint8_t count = 9;
        EXPECT_EQ(STDFUFILES_OpenExistingDFUFile(c.path, &file, nullptr, nullptr, nullptr, &count),
                  c.code);
        EXPECT_EQ(file, 0u);
    }
    DfuHandle file = 0;
    EXPECT_EQ(STDFUFILES_CreateNewDFUFile(dir_.File("no/such/folder.dfu"), &file, 0, 0, 0),
              STDFUFILES_ERROR_FILE_OPEN);
    EXPECT_EQ(file, 0u);
    const std::string cut = dir_.File("cut.dfu");
    // Taken as a C string, this path would end at the zero byte and create cut.dfu; the check
    // below makes sure that no such file appears.
    EXPECT_EQ(STDFUFILES_CreateNewDFUFile(cut + std::string(1, '\0') + ".x", &file, 0, 0, 0),
              STDFUFILES_ERROR_FILE_OPEN);
    EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST_F(DfuFiles, FilteringThroughTheCallsKeepsARefusedImage) {
    // 1024 sectors of 4 KiB from address 0 make 4 MiB, so the last valid address is 0x003FFFFF.
    auto mapping = ParseMemoryLayout("@Velmar210 Data /0x00000000/1024*004Kg", 1);
    ASSERT_TRUE(mapping.ok());
    DfuHandle image = NewImage(1);
    Insert(image, 0, 0x003E0000, Ramp(10));

    // Filtering changes the image it is given, so the erase pass works on a duplicate and the
    // original keeps its ten bytes.
    DfuHandle erase = 0;
    ASSERT_EQ(STDFUFILES_DuplicateImage(image, &erase), STDFU_NOERROR);
    ASSERT_EQ(STDFUFILES_FilterImageForOperation(erase, &mapping.value(), OPERATION_ERASE, false),
              STDFU_NOERROR);
    // For an erase, the ten bytes grow to the whole sector that holds them: 4096 bytes of 0xFF
    // starting at 0x003E0000.
    EXPECT_EQ(Read(erase, 0),
              (DfuseElement{0x003E0000, 4096, std::vector<std::uint8_t>(4096, 0xFF)}));

    // The first byte falls on the last address, 0x003FFFFF, and the second on 0x00400000.
    Insert(image, 1, 0x003FFFFF, Ramp(2));  // one byte beyond the memory
    EXPECT_EQ(STDFUFILES_FilterImageForOperation(image, &mapping.value(), OPERATION_UPGRADE, false),
              STDFUFILES_ERROR_OUTSIDE_MAPPING);
    // The refused image is still live with both elements, so the caller remains responsible for
    // destroying it.
    std::uint32_t count = 0;
    ASSERT_EQ(STDFUFILES_GetImageNbElement(image, &count), STDFU_NOERROR);
    EXPECT_EQ(count, 2u);
    STDFUFILES_DestroyImage(&image);
    STDFUFILES_DestroyImage(&erase);
}

// The independent DFU host tool must accept every file the library writes.
TEST_F(DfuFiles, DfuSuffixAcceptsTheFilesWeWrite) {
    // Stays empty when none of the folders has an executable tool, and the test is then skipped
    // instead of failing.
    std::string tool;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(dir) + "/dfu-suffix").c_str(), X_OK) == 0)
            tool = std::string(dir) + "/dfu-suffix";
    if (tool.empty())
        GTEST_SKIP() << "dfu-suffix not installed (Debian package dfu-util)";

    std::vector<std::string> paths;
    const DfuseFile several = test::SeveralTargets();
    // Covers a file without images, one with a single image and one with all of them.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, several.images.size()}) {
        const std::string path = dir_.File("check" + std::to_string(count) + ".dfu");
        DfuHandle file = 0;
        ASSERT_EQ(STDFUFILES_CreateNewDFUFile(path, &file, 0, 0, 0), STDFU_NOERROR);
        for (std::size_t i = 0; i < count; ++i) {
            // Puts a ready-made image into the table. Its handle can go right after the append,
            // because the file keeps its own copy.
            DfuHandle image = AddDfuImage(several.images[i]);
            ASSERT_EQ(STDFUFILES_AppendImageToDFUFile(file, image), STDFU_NOERROR);
            STDFUFILES_DestroyImage(&image);
        }
        ASSERT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);
        paths.push_back(path);
    }
    // The last path is the file with all the images; one flipped bit in it must make the tool
    // object.
    auto damaged = test::ReadAll(paths.back());
    damaged[20] ^= 1;
    test::WriteAll(dir_.File("damaged.dfu"), damaged);

    auto check = [&](const std::string& path) {
        const std::string command = tool + " -c '" + path + "' >/dev/null 2>&1";
        // std::system returns a wait status, not an exit code, so the code is extracted from it. A
        // run that did not exit normally gives -1 and thus does not count as acceptance.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const std::string& path : paths)
        EXPECT_EQ(check(path), 0) << path;
    EXPECT_NE(check(dir_.File("damaged.dfu")), 0);  // the check is real
}

// Each thread creates, fills, duplicates and destroys images in a loop, so the shared table is
// changed from four sides at once.
TEST_F(DfuFiles, TheTableServesSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // Sized before the threads start, and each thread appends only to its own row, so the lists
    // need no lock.
    std::vector<std::vector<DfuHandle>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                DfuHandle image = 0, copy = 0;
                STDFUFILES_CreateImage(&image, 1);
                // A local byte is enough, as the image copies it during the call.
                std::uint8_t byte = static_cast<std::uint8_t>(t);
                STDFUFILES_SetImageElement(image, 0, true,
                                           {static_cast<std::uint32_t>(r), 1, &byte});
                STDFUFILES_DuplicateImage(image, &copy);
                seen[t].push_back(image);
                seen[t].push_back(copy);
                STDFUFILES_DestroyImage(&image);
                STDFUFILES_DestroyImage(&copy);
            }
        });
    // The rows may be read only after every thread has ended, and destroying a std::thread that
    // was not joined would end the program.
    for (auto& thread : threads)
        thread.join();
    std::set<DfuHandle> distinct;
    for (const auto& handles : seen)
        distinct.insert(handles.begin(), handles.end());
    // 4 threads times 200 rounds times 2 handles makes 1600 different numbers. Every image was
    // destroyed in its own round, so this also shows that released numbers do not come back, which
    // is what lets a stale handle be recognised.
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kRounds * 2});  // never handed out twice
    // Zero stands for "no handle", as failed and destroying calls leave it behind, so no image may
    // get it.
    EXPECT_EQ(distinct.count(0), 0u);
}

}  // namespace
}  // namespace velmar

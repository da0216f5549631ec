/*
 * Drives erase, upgrade, upload, detach and return against an emulated device and compares its
 * memory and counters with what each operation should have done. A typical test builds an image
 * with MakeImage, narrows a copy of it with Filtered and passes that to Run, which returns the
 * final context. An upload writes into the image it is given, so its result is fetched with
 * ImageContent. Erase has to come before upgrade, since programming can only clear bits. Two tests
 * bring their own device and backend and point path_ at it, because Run and Filtered find the
 * device through that path.
 */
#include <numeric>

#include "platform/dfu/dfu_image_store.h"
#include "protocol_fixture.h"

namespace velmar::testing {
namespace {

// 4 MiB is 1024 pages of 4096 bytes, or 2048 transfer blocks of 2048 bytes; the counts expected
// below follow from this.
constexpr std::uint32_t kFourMiB = 4 * 1024 * 1024;

TEST_F(ProtocolTest, MappingDescribesEveryAlternateSetting) {
    DfuMapping* mapping = nullptr;
    std::uint32_t count = 0;
    // The path is given in capitals on purpose: it must still find the device.
    ASSERT_EQ(STDFUPRT_CreateMappingFromDevice("EMU:VELMAR210:1", &mapping, &count), STDFU_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(mapping[0].sectors.size(), 12u);
    EXPECT_EQ(mapping[0].sectors[0].type, kSectorReadable);
    EXPECT_EQ(mapping[1].alternate, 1);
    // 1024 sectors of 0x1000 bytes make up the 4 MiB, so sector 1 starts at 0x1000.
    ASSERT_EQ(mapping[1].sectors.size(), 1024u);
    EXPECT_EQ(mapping[1].sectors[1].address, 0x1000u);
    EXPECT_EQ(mapping[1].sectors[1].type, kSectorReadable | kSectorErasable | kSectorWriteable);
    EXPECT_EQ(STDFUPRT_DestroyMapping(&mapping), STDFU_NOERROR);
    EXPECT_EQ(mapping, nullptr);

    // The pointer is null after the destroy, and the failing calls from here on must leave it so.
    EXPECT_NE(STDFUPRT_CreateMappingFromDevice("emu:velmar210:9", &mapping, &count), STDFU_NOERROR);
    device_->Unplug();
    EXPECT_NE(STDFUPRT_CreateMappingFromDevice(path_, &mapping, &count), STDFU_NOERROR);
    EXPECT_EQ(mapping, nullptr);
}

// The whole cycle an update makes: erase what the image covers, program it, read it back.
TEST_F(ProtocolTest, EraseUpgradeUploadCycleOfFourMiB) {
    // Old content everywhere, so that a page the erase missed would show.
    device_->StoreMemory(1, 0, Bytes(kFourMiB, 0x00));
    const Bytes payload = Pattern(kFourMiB, 7);
    const DfuHandle image = MakeImage(1, {{0, payload}});

    // Filtered works on a duplicate, so the original image stays whole for the upgrade that
    // follows.
    DfuOperationContext erase = Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE));
    EXPECT_EQ(erase.errorCode, STDFU_NOERROR) << erase.errorText;
    EXPECT_EQ(erase.percent, 100);
    EXPECT_EQ(device_->Stats().pageErases, 1024u);

    DfuOperationContext upgrade = Run(OPERATION_UPGRADE, Filtered(image, OPERATION_UPGRADE));
    EXPECT_EQ(upgrade.errorCode, STDFU_NOERROR) << upgrade.errorText;
    EXPECT_EQ(upgrade.percent, 100);
    EXPECT_EQ(upgrade.transferSize, 2048);
    const Velmar210Stats stats = device_->Stats();
    EXPECT_EQ(stats.dataBlocksWritten, 2048u);
    EXPECT_EQ(stats.setAddressCommands, 1u) << "one Set Address for one contiguous run";
    EXPECT_EQ(stats.bytesOverUnerased, 0u);
    EXPECT_TRUE(device_->ReadMemory(1, 0, kFourMiB) == payload);

    // The element's address and size tell the upload what to read. Its zeros are only a
    // placeholder, so a match with the payload can only come from the device.
    const DfuHandle readBack = MakeImage(1, {{0, Bytes(kFourMiB, 0)}});
    DfuOperationContext upload = Run(OPERATION_UPLOAD, readBack);
    EXPECT_EQ(upload.errorCode, STDFU_NOERROR) << upload.errorText;
    EXPECT_EQ(upload.percent, 100);
    const DfuseImage read = ImageContent(readBack);
    ASSERT_EQ(read.elements.size(), 1u);
    EXPECT_TRUE(read.elements[0].data == payload);
    EXPECT_EQ(device_->State(), DfuState::DfuIdle);
}

TEST_F(ProtocolTest, ScatteredElementsGetOneSetAddressPerRunAndErasePagesOnce) {
    // Two elements that join, one apart, one short element at the identity block.
    const Bytes a = Pattern(5000, 1), b = Pattern(3000, 2), c = Pattern(100, 3), d = Pattern(10, 4);
    // a and b join into one run, 0x2000 to 0x3F3F (5000 + 3000 bytes), while c and d stand alone:
    // three runs, hence three Set Address commands below.
    const DfuHandle image =
        MakeImage(1, {{0x2000, a}, {0x2000 + 5000, b}, {0x3E0000, c}, {0x3FB000, d}});
    ASSERT_EQ(Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE)).errorCode, STDFU_NOERROR);
    EXPECT_EQ(device_->Stats().pageErases, 2u + 1 + 1);  // 0x2000..0x3F3F spans two pages
    ASSERT_EQ(Run(OPERATION_UPGRADE, Filtered(image, OPERATION_UPGRADE)).errorCode, STDFU_NOERROR);
    EXPECT_EQ(device_->Stats().setAddressCommands, 3u);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(device_->ReadMemory(1, 0x2000, 8000), ab);
    EXPECT_EQ(device_->ReadMemory(1, 0x2000 + 8000, 4), Bytes(4, 0xFF));  // rest of the page erased
    EXPECT_EQ(device_->ReadMemory(1, 0x3E0000, 100), c);
    // Reads two bytes more than the ten of d, to show that a short last block leaves what follows
    // it erased.
    EXPECT_EQ(device_->ReadMemory(1, 0x3FB000, 12),
              (Bytes{d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], 0xFF, 0xFF}));
}

// The erase follows the sectors the device announces, whatever their sizes: each
// sector an element touches is erased whole and once, before anything is written.
TEST_F(ProtocolTest, EraseTakesEachSectorOfTheAnnouncedGeometryOnce) {
    Velmar210Config config;
    // The sizes add up to 4 MiB: 64 KiB in four small sectors, one of 64 KiB at 0x10000, thirty of
    // 128 KiB from 0x20000, one of 64 KiB at 0x3E0000, and four small ones from 0x3F0000.
    config.layout1 = "@Data /0x00000000/4*016Kg,1*064Kg,30*128Kg,1*064Kg,4*016Kg";
    auto mixed = std::make_shared<Velmar210Device>(config);
    EmulatedUsbBackend backend;
    // From here on operations reach the mixed device, while device_ still names the fixture's own;
    // the checks must therefore ask mixed.
    path_ = backend.Add(mixed);
    // Declared after the backend it points to, so that it is destroyed first.
    const test::ScopedPort<SetUsbBackend> mixedPort(&backend);
    // Zeros make both errors visible: a sector that was missed stays 0x00, and one erased
    // needlessly turns 0xFF.
    mixed->StoreMemory(1, 0, Bytes(0x3F0000, 0x00));
    // Across two 16 KiB sectors; twice into one 64 KiB sector; in the 64 KiB
    // sector at 0x3E0000.
    const Bytes a = Pattern(0x2000, 1), b = Pattern(0x100, 2), c = Pattern(0x100, 3),
                d = Pattern(10, 4);
    // a covers 0x3000 to 0x4FFF and so touches the sectors at 0x0 and 0x4000; b and c share the
    // one at 0x10000; d has its own. That makes 2 + 1 + 1 = 4 erases.
    const DfuHandle image = MakeImage(1, {{0x3000, a}, {0x11000, b}, {0x1F000, c}, {0x3E0000, d}});

    ASSERT_EQ(Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE)).errorCode, STDFU_NOERROR);
    EXPECT_EQ(mixed->Stats().pageErases, 4u);
    ASSERT_EQ(Run(OPERATION_UPGRADE, Filtered(image, OPERATION_UPGRADE)).errorCode, STDFU_NOERROR);
    // The count is unchanged, so the upgrade itself erased nothing.
    EXPECT_EQ(mixed->Stats().pageErases, 4u);
    EXPECT_EQ(mixed->Stats().bytesOverUnerased, 0u);

    // Rebuilds the flash in the order the device saw it: old zeros, then whole sectors erased,
    // then the data. Filling after copying would wipe the data out.
    Bytes expected(0x3F0000, 0x00);
    for (std::uint32_t sector : {0x0u, 0x4000u})
        std::fill_n(expected.begin() + sector, 0x4000, 0xFF);
    for (std::uint32_t sector : {0x10000u, 0x3E0000u})
        std::fill_n(expected.begin() + sector, 0x10000, 0xFF);
    for (const auto& [address, data] : {std::pair{0x3000u, a}, std::pair{0x11000u, b},
                                        std::pair{0x1F000u, c}, std::pair{0x3E0000u, d}})
        std::copy(data.begin(), data.end(), expected.begin() + address);
    EXPECT_TRUE(mixed->ReadMemory(1, 0, 0x3F0000) == expected);
}

// Block numbers are 16 bits: a run of more blocks than they count sets its
// address again and numbers on from the first data block, writing and reading.
TEST_F(ProtocolTest, ARunLongerThanTheBlockNumbersSetsItsAddressAgain) {
    Velmar210Config config;
    // Small blocks let the block numbers run out within the flash; at 2048 bytes each, a run that
    // long would need about 128 MiB.
    config.transferSize = 16;
    auto small = std::make_shared<Velmar210Device>(config);
    EmulatedUsbBackend backend;
    path_ = backend.Add(small);
    const test::ScopedPort<SetUsbBackend> smallPort(&backend);
    // Counts the numbers from the first data block up to 0xFFFF, both included. With DfuSe's first
    // data block of 2 that is 65534, and the ten extra blocks force a second address.
    constexpr std::size_t kBlocksPerAddress = 0xFFFF - kDfuseFirstDataBlock + 1;
    const Bytes payload = Pattern((kBlocksPerAddress + 10) * 16, 5);
    const DfuHandle image = MakeImage(1, {{0x1000, payload}});

    ASSERT_EQ(Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE)).errorCode, STDFU_NOERROR);
    const DfuOperationContext upgrade = Run(OPERATION_UPGRADE, Filtered(image, OPERATION_UPGRADE));
    EXPECT_EQ(upgrade.errorCode, STDFU_NOERROR) << upgrade.errorText;
    EXPECT_EQ(small->Stats().setAddressCommands, 2u);
    EXPECT_EQ(small->Stats().dataBlocksWritten, kBlocksPerAddress + 10);
    EXPECT_TRUE(small->ReadMemory(1, 0x1000, payload.size()) == payload);

    const DfuHandle readBack = MakeImage(1, {{0x1000, Bytes(payload.size(), 0)}});
    const DfuOperationContext upload = Run(OPERATION_UPLOAD, readBack);
    EXPECT_EQ(upload.errorCode, STDFU_NOERROR) << upload.errorText;
    // The counters run on: two commands from the upgrade and two more from the upload.
    EXPECT_EQ(small->Stats().setAddressCommands, 4u);
    const DfuseImage read = ImageContent(readBack);
    ASSERT_EQ(read.elements.size(), 1u);
    EXPECT_TRUE(read.elements[0].data == payload);
}

TEST_F(ProtocolTest, ProgrammingOverUnerasedDataCorruptsWhatIsReadBack) {
    const Bytes first = Pattern(4096, 11), second = Pattern(4096, 12);
    ASSERT_EQ(Run(OPERATION_UPGRADE, MakeImage(1, {{0x10000, first}})).errorCode, STDFU_NOERROR);
    // Without the erase the device reports nothing wrong, but the flash holds first & second.
    ASSERT_EQ(Run(OPERATION_UPGRADE, MakeImage(1, {{0x10000, second}})).errorCode, STDFU_NOERROR);
    EXPECT_GT(device_->Stats().bytesOverUnerased, 0u);
    const DfuHandle readBack = MakeImage(1, {{0x10000, Bytes(4096)}});
    ASSERT_EQ(Run(OPERATION_UPLOAD, readBack).errorCode, STDFU_NOERROR);
    const Bytes read = ImageContent(readBack).elements.at(0).data;
    // Programming turns ones into zeros but not back: 0x3C followed by 0xF0 reads as 0x30, which
    // is neither value.
    EXPECT_NE(read, second);
    for (std::size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], first[i] & second[i]) << "at " << i;
}

TEST_F(ProtocolTest, IdentityUploadReadsTheTwentyByteBlock) {
    // Filled with '0' rather than 0xFF, so that the 0xFF expected in the last byte must have been
    // read from the device.
    const DfuHandle image = MakeImage(1, {{0x3FB000, Bytes(20, '0')}});
    const DfuOperationContext end = Run(OPERATION_UPLOAD, image);
    ASSERT_EQ(end.errorCode, STDFU_NOERROR) << end.errorText;
    const Bytes data = ImageContent(image).elements.at(0).data;
    EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "12345678");
    EXPECT_EQ(std::string(data.begin() + 10, data.begin() + 19), "Velmar210");
    EXPECT_EQ(data[19], 0xFF);
}

// Nothing reaches the device when the image asks for what the layout forbids.
TEST_F(ProtocolTest, RefusesImagesOutsideWhatTheLayoutAllows) {
    struct Case {
        const char* what;
        std::uint32_t operation;
        std::uint8_t alternate;
        std::uint32_t address;
        std::uint32_t size;
        const char* text;
    };
    // In the write past the end, the first 16 of 32 bytes still fit; the message names 0x00400000,
    // the first address without a sector, not the element's start.
    const Case cases[] = {
        {"write firmware", OPERATION_UPGRADE, 0, 0x08000000, 16,
         "no writeable sector at 0x08000000"},
        {"erase firmware", OPERATION_ERASE, 0, 0x08020000, 16, "no erasable sector at 0x08020000"},
        {"write past the end", OPERATION_UPGRADE, 1, 0x003FFFF0, 32, "no sector at 0x00400000"},
        {"read outside", OPERATION_UPLOAD, 1, 0x00800000, 4, "no sector at 0x00800000"},
        {"alternate setting the device lacks", OPERATION_UPGRADE, 3, 0, 4,
         "no alternate setting 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Transfers add up over the cases, so each is measured from its own start. Blocks and
        // erases must stay at zero throughout and need no baseline.
        const std::uint64_t before = device_->Stats().controlTransfers;
        // The image goes in unfiltered, so the operation's own check has to refuse it.
        const DfuOperationContext end =
            Run(c.operation, MakeImage(c.alternate, {{c.address, Pattern(c.size, 5)}}));
        EXPECT_EQ(end.errorCode, STDFUPRT_ERROR_BAD_PARAMETER);
        EXPECT_NE(end.errorText.find(c.text), std::string::npos) << end.errorText;
        EXPECT_LT(end.percent, 100);
        // Opening reads descriptors; no DFU request follows.
        EXPECT_EQ(device_->Stats().dataBlocksWritten, 0u);
        EXPECT_EQ(device_->Stats().pageErases, 0u);
        EXPECT_LE(device_->Stats().controlTransfers - before, 12u);
    }
    // A newly made device serves as the reference for untouched firmware.
    EXPECT_EQ(device_->ReadMemory(0, 0x08000000, 16),
              Velmar210Device().ReadMemory(0, 0x08000000, 16));
}

TEST_F(ProtocolTest, WaitsTheBusyTimeTheDeviceAsksFor) {
    device_->SetPollTimeouts(7, 30);
    // 4097 bytes from 0x1000 reach one byte into a second page and a third block, giving two
    // erases and three data blocks.
    const DfuHandle image = MakeImage(1, {{0x1000, Pattern(2 * 2048 + 1, 9)}});
    ASSERT_EQ(Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE)).errorCode, STDFU_NOERROR);
    ASSERT_EQ(Run(OPERATION_UPGRADE, image).errorCode, STDFU_NOERROR);
    std::vector<std::chrono::milliseconds> expected(2, std::chrono::milliseconds(30));  // two pages
    expected.insert(expected.end(), 1 + 3, std::chrono::milliseconds(7));  // address + 3 blocks
    // The fixture's sleeper records each wait, so this compares their order and number as well as
    // their lengths.
    EXPECT_EQ(waits_, expected);
}

TEST_F(ProtocolTest, ReturnLeavesDfuModeAndDetachIsDoneInDfuMode) {
    // Detach and return take no image, so handle 0 is accepted here, though an upgrade refuses it.
    // Return comes last because the device leaves the bus with it.
    const DfuOperationContext detach = Run(OPERATION_DETACH, 0);
    EXPECT_EQ(detach.errorCode, STDFU_NOERROR) << detach.errorText;
    EXPECT_EQ(detach.percent, 100);
    EXPECT_TRUE(device_->IsPlugged());

    const DfuOperationContext leave = Run(OPERATION_RETURN, 0);
    EXPECT_EQ(leave.errorCode, STDFU_NOERROR) << leave.errorText;
    EXPECT_EQ(leave.percent, 100);
    EXPECT_FALSE(device_->IsPlugged());
}

TEST_F(ProtocolTest, LaunchRefusesBadContexts) {
    DfuHandle handle = 0;
    EXPECT_EQ(STDFUPRT_LaunchOperation(nullptr, &handle), STDFUPRT_ERROR_BAD_PARAMETER);
    // Each context is wrong in one respect only; here the image is real and the operation number
    // is not.
    DfuOperationContext context = ContextFor(7, MakeImage(1, {}));
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFUPRT_ERROR_BAD_PARAMETER);
    context = ContextFor(OPERATION_UPGRADE, 0);  // no image
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFUPRT_ERROR_BAD_PARAMETER);
    context = ContextFor(OPERATION_UPGRADE, 0xDEAD);  // unknown image
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFUPRT_ERROR_BAD_PARAMETER);
    context = ContextFor(OPERATION_UPGRADE, MakeImage(1, {}));
    context.devicePath.clear();
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFUPRT_ERROR_BAD_PARAMETER);
    // No refused launch may have written a handle.
    EXPECT_EQ(handle, 0u);

    DfuOperationContext out;
    EXPECT_EQ(STDFUPRT_GetOperationStatus(12345, &out), STDFUPRT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(STDFUPRT_StopOperation(12345, &out), STDFUPRT_ERROR_BAD_PARAMETER);
}

TEST_F(ProtocolTest, AnEmptyImageCompletesAtOnce) {
    // An image without elements is valid, unlike a missing one, and must reach 100 percent
    // although there are no bytes to measure progress by.
    const DfuOperationContext end = Run(OPERATION_UPGRADE, MakeImage(1, {}));
    EXPECT_EQ(end.errorCode, STDFU_NOERROR) << end.errorText;
    EXPECT_EQ(end.percent, 100);
    EXPECT_EQ(device_->Stats().dataBlocksWritten, 0u);
}

}  // namespace
}  // namespace velmar::testing

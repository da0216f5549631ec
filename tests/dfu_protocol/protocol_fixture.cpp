/*
 * Puts an emulated device and virtual time under the DFU operations and runs them to their end.
 * The sleeper set in SetUp does not sleep: it records the wait and advances nowMs_, which the poll
 * clock and the device's busy times both read. Image handles from MakeImage and Filtered collect
 * in images_ until TearDown frees them.
 */
#include "protocol_fixture.h"

#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/dfu_poll_wait.h"

namespace velmar::testing {

void ProtocolTest::SetUp() {
    path_ = backend_.Add(device_);
    // A wait of 30 ms moves the clock by 30 at once. The result is false when a stop was
    // requested, which tells the caller that the wait was cut short.
    SetDfuPollSleeper([this](std::chrono::milliseconds d, std::stop_token stop) {
        std::lock_guard lock(waitsMutex_);
        waits_.push_back(d);
        nowMs_ += d.count();
        return !stop.stop_requested();
    });
    SetDfuPollClock([this] { return Now(); });
    device_->SetBusyTimes(0, 0, [this] { return Now(); });
}

void ProtocolTest::TearDown() {
    // The installed functions capture this fixture, so they must be gone before it is destroyed.
    SetDfuPollSleeper({});
    SetDfuPollClock({});
    for (DfuHandle& image : images_)
        STDFUFILES_DestroyImage(&image);
}

DfuHandle ProtocolTest::MakeImage(std::uint8_t alternate,
                                  const std::vector<ElementSpec>& elements) {
    DfuHandle image = 0;
    EXPECT_EQ(STDFUFILES_CreateImage(&image, alternate), STDFU_NOERROR);
    for (std::uint32_t rank = 0; rank < elements.size(); ++rank) {
        Bytes data = elements[rank].data;
        EXPECT_EQ(
            STDFUFILES_SetImageElement(
                image, rank, true,
                {elements[rank].address, static_cast<std::uint32_t>(data.size()), data.data()}),
            STDFU_NOERROR);
    }
    images_.push_back(image);
    return image;
}

DfuseImage ProtocolTest::ImageContent(DfuHandle image) {
    // An unknown handle gives an image without elements.
    return CopyDfuImage(image).value_or(DfuseImage{});
}

DfuHandle ProtocolTest::Filtered(DfuHandle image, std::uint32_t operation) {
    DfuMapping* mapping = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(STDFUPRT_CreateMappingFromDevice(path_, &mapping, &count), STDFU_NOERROR);
    DfuHandle copy = 0;
    EXPECT_EQ(STDFUFILES_DuplicateImage(image, &copy), STDFU_NOERROR);
    images_.push_back(copy);
    // Filters by the second mapping, so it suits images for alternate setting 1.
    EXPECT_EQ(STDFUFILES_FilterImageForOperation(copy, &mapping[1], operation, false),
              STDFU_NOERROR);
    STDFUPRT_DestroyMapping(&mapping);
    return copy;
}

DfuOperationContext ProtocolTest::ContextFor(std::uint32_t operation, DfuHandle image) const {
    DfuOperationContext context;
    context.operation = operation;
    context.image = image;
    context.devicePath = path_;
    return context;
}

DfuOperationContext ProtocolTest::Run(std::uint32_t operation, DfuHandle image) {
    const DfuOperationContext context = ContextFor(operation, image);
    DfuHandle handle = 0;
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFU_NOERROR);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(WaitForDfuOperation(handle), STDFU_NOERROR);
    DfuOperationContext end;
    // Stopping also releases a finished operation, so the status query below must no longer know
    // the handle.
    EXPECT_EQ(STDFUPRT_StopOperation(handle, &end), STDFU_NOERROR);
    DfuOperationContext after;
    EXPECT_EQ(STDFUPRT_GetOperationStatus(handle, &after), STDFUPRT_ERROR_BAD_PARAMETER)
        << "the operation is still known after it was stopped";
    return end;
}

}  // namespace velmar::testing

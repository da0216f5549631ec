#include "platform/dfu/dfu_requests.h"

#include <array>
#include <chrono>

#include "platform/byte_cursor.h"
#include "platform/dfu/dfu_poll_wait.h"
#include "platform/hex_text.h"

namespace velmar {
namespace {

std::string StatusText(const DfuStatusReply& s) {
    return std::string(DfuStatusText(s.bStatus)) + " (status " + std::to_string(s.bStatus) +
           ", state " + std::string(DfuStateName(s.bState)) + ")";
}

// Data blocks are written; of the DfuSe commands (block 0), the erases change
// the memory, setting the address pointer does not. An empty DNLOAD only ends
// a transfer.
bool ChangesMemory(std::uint16_t block, std::span<const std::uint8_t> data) {
    if (data.empty())
        return false;
    if (block >= kDfuseFirstDataBlock)
        return true;
    return block == 0 && (data.front() == kDfuseErase || data.front() == kDfuseReadUnprotect);
}

}  // namespace

DfuRequests::DfuRequests(UsbDevice& device, OperationContextCell& context, std::stop_token stop)
    : device_(device),
      context_(context),
      stop_(std::move(stop)),
      interface_(device.Info().interfaceNumber) {}

void DfuRequests::ThrowIfStopped() const {
    if (stop_.stop_requested())
        throw DfuStopped{};
}

void DfuRequests::Fail(DfuResult code, const std::string& text) {
    throw DfuFailure(code, text);
}

void DfuRequests::Record(std::uint32_t request, std::uint32_t block, std::uint32_t length) {
    context_.Update([&](DfuOperationContext& c) {
        c.currentRequest = request;
        c.currentBlock = block;
        c.currentLength = length;
    });
}

void DfuRequests::TransferFailed(UsbError error, std::string_view request) {
    const std::string what = std::string(request) + ": " + std::string(UsbErrorText(error));
    if (error != UsbError::Stall)
        throw DfuFailure(STDFUPRT_ERROR_UNEXPECTED, what, error == UsbError::Gone);
    // A stalled request puts the device in dfuERROR; its status says why.
    std::array<std::uint8_t, DfuStatusReply::kSize> bytes{};
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0,
                         interface_};
    if (device_.ControlIn(setup, bytes, &received) == UsbError::None) {
        if (auto status = DfuStatusReply::Decode(std::span(bytes).first(received))) {
            context_.Update([&](DfuOperationContext& c) {
                c.lastStatus = {status->bStatus, status->bwPollTimeout, status->bState,
                                status->iString};
            });
            Fail(STDFUPRT_ERROR_DFU, what + ", " + StatusText(*status));
        }
    }
    Fail(STDFUPRT_ERROR_DFU, what);
}

void DfuRequests::SelectAlternate(std::uint8_t alternate) {
    ThrowIfStopped();
    Record(dfu_request::kSelectTarget, 0, alternate);
    if (UsbError e = device_.SetAltSetting(alternate); e != UsbError::None)
        TransferFailed(e, "selecting alternate setting " + std::to_string(alternate));
}

DfuStatusReply DfuRequests::GetStatus() {
    ThrowIfStopped();
    Record(dfu_request::kGetStatus, 0, DfuStatusReply::kSize);
    std::array<std::uint8_t, DfuStatusReply::kSize> bytes{};
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0,
                         interface_};
    if (UsbError e = device_.ControlIn(setup, bytes, &received); e != UsbError::None)
        TransferFailed(e, "GETSTATUS");
    auto status = DfuStatusReply::Decode(std::span(bytes).first(received));
    if (!status)
        Fail(STDFUPRT_ERROR_BAD_STATE,
             "GETSTATUS answered " + std::to_string(received) + " bytes, expected 6");
    context_.Update([&](DfuOperationContext& c) {
        c.lastStatus = {status->bStatus, status->bwPollTimeout, status->bState, status->iString};
    });
    return *status;
}

void DfuRequests::ClearStatus() {
    ThrowIfStopped();
    Record(dfu_request::kClearStatus, 0, 0);
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::ClrStatus), 0,
                         interface_};
    if (UsbError e = device_.ControlOut(setup, {}); e != UsbError::None)
        TransferFailed(e, "CLRSTATUS");
}

std::uint8_t DfuRequests::GetState() {
    ThrowIfStopped();
    Record(dfu_request::kGetState, 0, 1);
    std::uint8_t state = 0;
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetState), 0,
                         interface_};
    if (UsbError e = device_.ControlIn(setup, {&state, 1}, &received); e != UsbError::None)
        TransferFailed(e, "GETSTATE");
    if (received != 1)
        Fail(STDFUPRT_ERROR_BAD_STATE, "GETSTATE answered no state");
    return state;
}

void DfuRequests::Abort() {
    ThrowIfStopped();
    Record(dfu_request::kAbort, 0, 0);
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::Abort), 0,
                         interface_};
    if (UsbError e = device_.ControlOut(setup, {}); e != UsbError::None)
        TransferFailed(e, "ABORT");
}

void DfuRequests::Detach(std::uint16_t timeoutMs) {
    ThrowIfStopped();
    Record(dfu_request::kDetach, 0, 0);
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::Detach), timeoutMs,
                         interface_};
    if (UsbError e = device_.ControlOut(setup, {}); e != UsbError::None)
        TransferFailed(e, "DETACH");
}

void DfuRequests::Download(std::uint16_t block, std::span<const std::uint8_t> data) {
    ThrowIfStopped();
    Record(dfu_request::kDownload, block, static_cast<std::uint32_t>(data.size()));
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::Dnload), block,
                         interface_};
    const UsbError e = device_.ControlOut(setup, data);
    if (e != UsbError::Stall && ChangesMemory(block, data))
        context_.Update([](DfuOperationContext& c) { c.memoryChanged = true; });
    if (e != UsbError::None)
        TransferFailed(e, "DNLOAD of block " + std::to_string(block));
}

std::size_t DfuRequests::Upload(std::uint16_t block, std::span<std::uint8_t> data) {
    ThrowIfStopped();
    Record(dfu_request::kUpload, block, static_cast<std::uint32_t>(data.size()));
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::Upload), block,
                         interface_};
    if (UsbError e = device_.ControlIn(setup, data, &received); e != UsbError::None)
        TransferFailed(e, "UPLOAD of block " + std::to_string(block));
    return received;
}

std::vector<std::uint8_t> DfuRequests::SupportedCommands() {
    std::vector<std::uint8_t> commands(device_.Info().functional.wTransferSize);
    commands.resize(Upload(0, commands));
    return commands;
}

void DfuRequests::WaitForDownload(std::string_view step, std::uint32_t address) {
    auto what = [&] { return std::string(step) + " " + HexText(address); };
    std::chrono::milliseconds waited{0};
    for (int poll = 0; poll < kMaxBusyPolls; ++poll) {
        const DfuStatusReply status = GetStatus();
        switch (static_cast<DfuState>(status.bState)) {
            case DfuState::DnloadIdle:
                return;
            case DfuState::DnBusy:
            case DfuState::DnloadSync: {
                const std::chrono::milliseconds wait{status.bwPollTimeout};
                if (waited + wait > kMaxBusyTime)
                    Fail(STDFUPRT_ERROR_RETRY,
                         what() + ": device asks for " + std::to_string(wait.count()) +
                             " ms more after " + std::to_string(waited.count()) + " ms busy");
                waited += wait;
                if (!DfuPollWait(wait, stop_))
                    throw DfuStopped{};
                break;
            }
            case DfuState::Error:
                Fail(STDFUPRT_ERROR_DFU, what() + ": device reported " + StatusText(status));
            default:
                Fail(STDFUPRT_ERROR_BAD_STATE, what() + ": unexpected " + StatusText(status));
        }
    }
    Fail(STDFUPRT_ERROR_RETRY, what() + ": device still busy after " +
                                   std::to_string(kMaxBusyPolls) + " status polls (" +
                                   std::to_string(waited.count()) + " ms)");
}

void DfuRequests::DfuseCommand(std::uint8_t command, std::uint32_t address, std::string_view step) {
    Download(0, EncodeLayout(DfuseAddressCommand{command, address}));
    WaitForDownload(step, address);
}

void DfuRequests::SetAddress(std::uint32_t address) {
    DfuseCommand(kDfuseSetAddress, address, "setting the address pointer to");
}

void DfuRequests::ErasePage(std::uint32_t address) {
    DfuseCommand(kDfuseErase, address, "erasing page");
}

void DfuRequests::EnterIdle() {
    DfuStatusReply status = GetStatus();
    for (int step = 0; step < 4; ++step) {
        switch (static_cast<DfuState>(status.bState)) {
            case DfuState::DfuIdle:
                return;
            case DfuState::Error:
                ClearStatus();
                break;
            case DfuState::DnBusy:
                if (!DfuPollWait(std::chrono::milliseconds(status.bwPollTimeout), stop_))
                    throw DfuStopped{};
                break;
            case DfuState::DnloadSync:
            case DfuState::DnloadIdle:
            case DfuState::UploadIdle:
            case DfuState::ManifestSync:
                Abort();
                break;
            default:
                Fail(STDFUPRT_ERROR_BAD_STATE, "device is in " +
                                                   std::string(DfuStateName(status.bState)) +
                                                   ", not in DFU mode");
        }
        status = GetStatus();
    }
    if (status.bState != static_cast<std::uint8_t>(DfuState::DfuIdle))
        Fail(STDFUPRT_ERROR_BAD_STATE,
             "device stays in " + std::string(DfuStateName(status.bState)) + " instead of dfuIDLE");
}

}  // namespace velmar

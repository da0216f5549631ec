/*
 * Turns the steps of a DFU operation into USB control requests and the device's answers into
 * return values or exceptions. A request first checks for a stop, then records itself in the
 * shared context and only then transfers, so the context names the request that failed. A DNLOAD
 * merely hands its data over; WaitForDownload then polls GETSTATUS until the device has finished
 * with it, and DfuseCommand joins the two for address and erase commands. EnterIdle leads the
 * device back to dfuIDLE from a transfer, an error or a step still under way.
 */
#include "platform/dfu/dfu_requests.h"

#include <algorithm>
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
    // A block number between 0 and the first data block is neither a command nor data, so it
    // counts as no change.
    return block == 0 && (data.front() == kDfuseErase || data.front() == kDfuseReadUnprotect);
}

}  // namespace

// The smaller of the two sizes wins: a device that takes 2048 bytes on a host limited to 1024 gets
// blocks of 1024, and AddressEachBlock() then returns true.
DfuRequests::DfuRequests(UsbDevice& device, OperationContextCell& context, std::stop_token stop,
                         DfuTolerances tolerances)
    : device_(device),
      context_(context),
      stop_(std::move(stop)),
      interface_(device.Info().interfaceNumber),
      tolerances_(tolerances),
      transferSize_(std::min<std::size_t>(device.Info().functional.wTransferSize,
                                          tolerances.hostMaxTransfer)) {}

// Requests call this before they transfer, so a stop takes effect between transfers and does not
// cut one short.
void DfuRequests::ThrowIfStopped() const {
    if (stop_.stop_requested())
        throw DfuStopped{};
}

void DfuRequests::Fail(DfuResult code, const std::string& text) {
    throw DfuFailure(code, text);
}

void DfuRequests::Record(std::uint32_t request, std::uint32_t block, std::uint32_t length) {
    // All three fields change in one update, so a poller cannot see the request of one step with
    // the block of another.
    context_.Update([&](DfuOperationContext& c) {
        c.currentRequest = request;
        c.currentBlock = block;
        c.currentLength = length;
    });
}

// Never returns. Errors other than a stall are thrown at once, marked when the device is gone,
// since asking for a status makes sense only after a stall.
void DfuRequests::TransferFailed(UsbError error, std::string_view request) {
    const std::string what = std::string(request) + ": " + std::string(UsbErrorText(error));
    if (error != UsbError::Stall)
        throw DfuFailure(STDFUPRT_ERROR_UNEXPECTED, what, error == UsbError::Gone);
    // A stalled request puts the device in dfuERROR; its status says why.
    std::array<std::uint8_t, DfuStatusReply::kSize> bytes{};
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0,
                         interface_};
    // Sent directly and not through QueryStatus, which would record GETSTATUS over the request
    // that failed and, if this transfer failed too, call back into this method.
    if (device_.ControlIn(setup, bytes, &received) == UsbError::None) {
        if (auto status = DfuStatusReply::Decode(std::span(bytes).first(received))) {
            context_.Update([&](DfuOperationContext& c) {
                c.lastStatus = {status->bStatus, status->bwPollTimeout, status->bState,
                                status->iString};
            });
            Fail(STDFUPRT_ERROR_DFU, what + ", " + StatusText(*status));
        }
    }
    // Reached only when the status could not be fetched or decoded; the error then carries just
    // the text of the stalled request.
    Fail(STDFUPRT_ERROR_DFU, what);
}

void DfuRequests::SelectAlternate(std::uint8_t alternate) {
    ThrowIfStopped();
    // The length field carries the alternate setting here, as this request moves no data.
    Record(dfu_request::kSelectTarget, 0, alternate);
    if (UsbError e = device_.SetAltSetting(alternate); e != UsbError::None)
        TransferFailed(e, "selecting alternate setting " + std::to_string(alternate));
}

DfuStatusReply DfuRequests::GetStatus() {
    // Without stall tolerance QueryStatus returns a status or throws, so there is a value to
    // dereference.
    return *QueryStatus(false);
}

std::optional<DfuStatusReply> DfuRequests::QueryStatus(bool tolerateStall) {
    ThrowIfStopped();
    Record(dfu_request::kGetStatus, 0, DfuStatusReply::kSize);
    std::array<std::uint8_t, DfuStatusReply::kSize> bytes{};
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::GetStatus), 0,
                         interface_};
    if (UsbError e = device_.ControlIn(setup, bytes, &received); e != UsbError::None) {
        // A tolerated stall leaves lastStatus in the context as the previous answer set it.
        if (e == UsbError::Stall && tolerateStall)
            return std::nullopt;
        TransferFailed(e, "GETSTATUS");
    }
    auto status = DfuStatusReply::Decode(std::span(bytes).first(received));
    if (!status)
        Fail(STDFUPRT_ERROR_BAD_STATE,
             "GETSTATUS answered " + std::to_string(received) + " bytes, expected 6");
    context_.Update([&](DfuOperationContext& c) {
        c.lastStatus = {status->bStatus, status->bwPollTimeout, status->bState, status->iString};
    });
    return status;
}

void DfuRequests::ClearStatus() {
    ThrowIfStopped();
    Record(dfu_request::kClearStatus, 0, 0);
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::ClrStatus), 0,
                         interface_};
    if (UsbError e = device_.ControlOut(setup, {}); e != UsbError::None)
        TransferFailed(e, "CLRSTATUS");
}

// Returns only the state byte; unlike GETSTATUS it does not update the last status in the context.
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

// Returning means the device accepted the data, not that it has processed it; WaitForDownload has
// to follow before the step counts as done.
void DfuRequests::Download(std::uint16_t block, std::span<const std::uint8_t> data) {
    ThrowIfStopped();
    Record(dfu_request::kDownload, block, static_cast<std::uint32_t>(data.size()));
    const UsbSetup setup{kDfuRequestOut, static_cast<std::uint8_t>(DfuRequest::Dnload), block,
                         interface_};
    const UsbError e = device_.ControlOut(setup, data);
    // Noted before the error is thrown. A stall means the device refused the request, but after
    // another error it may have taken the data, so the memory counts as changed.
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
    // May be less than the buffer asked for; a short answer is not an error here, so the caller
    // has to check the length.
    return received;
}

std::optional<std::vector<std::uint8_t>> DfuRequests::SupportedCommands() {
    ThrowIfStopped();
    std::vector<std::uint8_t> answer(transferSize_);
    Record(dfu_request::kUpload, 0, static_cast<std::uint32_t>(answer.size()));
    std::size_t received = 0;
    const UsbSetup setup{kDfuRequestIn, static_cast<std::uint8_t>(DfuRequest::Upload), 0,
                         interface_};
    const UsbError e = device_.ControlIn(setup, answer, &received);
    // A stall is accepted only when the command list is optional; the answer then becomes empty
    // and cannot pass as a list.
    if (e != UsbError::None && !(e == UsbError::Stall && tolerances_.commandListOptional))
        TransferFailed(e, "UPLOAD of block 0 (Get Commands)");
    answer.resize(e == UsbError::None ? received : 0);
    // A list is short and holds DfuSe command codes only; a block of memory
    // (what simple bootloaders answer) fills the request or holds other bytes.
    auto isCommand = [](std::uint8_t b) {
        return b == kDfuseGetCommands || b == kDfuseSetAddress || b == kDfuseErase ||
               b == kDfuseReadUnprotect;
    };
    // The answer must be shorter than the request: with a transfer size of 2048, four command
    // codes are a list, while 2048 bytes are taken as memory whatever they hold.
    const bool isList = !answer.empty() && answer.size() < transferSize_ &&
                        std::all_of(answer.begin(), answer.end(), isCommand);
    // The upload leaves the device in an upload state, or in dfuERROR after a stall; the next
    // command needs dfuIDLE.
    EnterIdle();
    // When the list is not optional the answer is returned as it came, unchecked, so nothing is
    // returned only in the tolerant case.
    if (isList || !tolerances_.commandListOptional)
        return answer;
    return std::nullopt;
}

void DfuRequests::WaitForDownload(std::string_view step, std::uint32_t address, DfuStep kind) {
    // Called only on failure, so the text is not built while polling goes well.
    auto what = [&] { return std::string(step) + " " + HexText(address); };
    using std::chrono::milliseconds;
    const milliseconds limit = kind == DfuStep::Erase   ? tolerances_.eraseLimit
                               : kind == DfuStep::Write ? tolerances_.writeLimit
                                                        : tolerances_.commandLimit;
    const milliseconds start = DfuPollNow();
    int stalls = 0;
    bool busyBefore = false;
    milliseconds asked{0};
    for (;;) {
        // Stalls are counted over the whole step and not reset by a good answer. With busyStalls
        // at 2, two stalls are waited out and the third fails the step.
        const std::optional<DfuStatusReply> status = QueryStatus(stalls < tolerances_.busyStalls);
        milliseconds wait{0};
        if (!status) {
            // Stalled while busy: ask again once the time asked for last has passed.
            ++stalls;
            // Before any busy answer the time asked for is 0, so the poll floor alone sets the
            // wait.
            wait = std::max(asked, tolerances_.pollFloor);
        } else {
            const std::string stalled =
                stalls > 0 ? "GETSTATUS stalled " + std::to_string(stalls) + " times, then " : "";
            switch (static_cast<DfuState>(status->bState)) {
                case DfuState::DnloadIdle:
                    return;
                case DfuState::DnBusy:
                case DfuState::DnloadSync:
                    asked = milliseconds(status->bwPollTimeout);
                    // The first busy answer is taken at its word, even when it asks for 0 ms;
                    // later ones wait at least the poll floor. With a floor of 5 ms, a device that
                    // keeps asking for 0 gets waits of 0, 5, 5 and so on, and is not flooded with
                    // requests.
                    wait = busyBefore ? std::max(asked, tolerances_.pollFloor) : asked;
                    busyBefore = true;
                    break;
                case DfuState::Error:
                    Fail(STDFUPRT_ERROR_DFU,
                         what() + ": " + stalled + "device reported " + StatusText(*status));
                default:
                    Fail(STDFUPRT_ERROR_BAD_STATE,
                         what() + ": " + stalled + "unexpected " + StatusText(*status));
            }
        }
        const milliseconds busy = DfuPollNow() - start;
        // Checked before sleeping, so a wait that would overrun is not begun: at a limit of 1000
        // ms, 700 ms spent and 400 ms asked for fail now, while 300 ms would still be allowed.
        if (busy + wait > limit)
            Fail(STDFUPRT_ERROR_RETRY, what() + ": device still busy after " +
                                           std::to_string(busy.count()) + " ms (asks for " +
                                           std::to_string(wait.count()) + " ms more; at most " +
                                           std::to_string(limit.count()) + " ms for this step)");
        if (!DfuPollWait(wait, stop_))
            throw DfuStopped{};
    }
}

void DfuRequests::DfuseCommand(std::uint8_t command, std::uint32_t address, std::string_view step,
                               DfuStep kind) {
    // Commands travel as block 0, with the command code and address as payload. The wait must
    // follow, because the device reports the outcome only through GETSTATUS.
    Download(0, EncodeLayout(DfuseAddressCommand{command, address}));
    WaitForDownload(step, address, kind);
}

void DfuRequests::SetAddress(std::uint32_t address) {
    DfuseCommand(kDfuseSetAddress, address, "setting the address pointer to", DfuStep::Command);
}

void DfuRequests::ErasePage(std::uint32_t address) {
    DfuseCommand(kDfuseErase, address, "erasing page", DfuStep::Erase);
}

// Returns the first status that is not dfuDNBUSY, which may be an error state; the caller decides
// what to do with it.
DfuStatusReply DfuRequests::WaitWhileBusy(DfuStatusReply status) {
    const std::chrono::milliseconds start = DfuPollNow();
    while (status.bState == static_cast<std::uint8_t>(DfuState::DnBusy)) {
        const auto wait =
            std::max(std::chrono::milliseconds(status.bwPollTimeout), tolerances_.pollFloor);
        // Which step the device is still busy with is not known here, so the erase limit bounds
        // the wait.
        if (DfuPollNow() - start + wait > tolerances_.eraseLimit)
            Fail(STDFUPRT_ERROR_RETRY, "the device stays busy with an earlier step");
        if (!DfuPollWait(wait, stop_))
            throw DfuStopped{};
        status = GetStatus();
    }
    return status;
}

void DfuRequests::EnterIdle() {
    DfuStatusReply status = GetStatus();
    // Each pass makes one move towards dfuIDLE. For example, dfuDNBUSY may turn into
    // dfuDNLOAD-IDLE, which is aborted, and the third pass finds dfuIDLE. The limit of four keeps
    // a device that never settles from holding the thread.
    for (int step = 0; step < 4; ++step) {
        switch (static_cast<DfuState>(status.bState)) {
            case DfuState::DfuIdle:
                return;
            case DfuState::Error:
                ClearStatus();
                break;
            case DfuState::DnBusy:
                // A step left under way (a stop, a replug): let it end.
                status = WaitWhileBusy(status);
                // Skips the GETSTATUS below, as WaitWhileBusy already returned a fresh status; the
                // pass still counts towards the limit.
                continue;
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
    // The fourth pass fetches a status that the switch no longer sees, so it is checked here.
    if (status.bState != static_cast<std::uint8_t>(DfuState::DfuIdle))
        Fail(STDFUPRT_ERROR_BAD_STATE,
             "device stays in " + std::string(DfuStateName(status.bState)) + " instead of dfuIDLE");
}

}  // namespace velmar

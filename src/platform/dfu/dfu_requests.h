#pragma once
// The DFU and DfuSe requests of one running operation, over an opened USB
// interface. Each wrapper records what it is doing in the operation's context
// (request code, block, length, last device status), so a failure leaves the
// context saying where it happened; a failure is thrown as DfuFailure and a stop
// request as DfuStopped, both caught by the operation's thread.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dfu/dfu_tolerances.h"
#include "platform/dfu/dfu_types.h"
#include "platform/usb/dfu_class.h"
#include "platform/usb/usb_backend.h"

namespace velmar {

// Request codes of the operation context, as the status report names them.
namespace dfu_request {
inline constexpr std::uint32_t kGetDfuDescriptor = 0x03000000;
inline constexpr std::uint32_t kOpenDevice = 0x0A000000;
inline constexpr std::uint32_t kCloseDevice = 0x0B000000;
inline constexpr std::uint32_t kDetach = 0x0C000000;
inline constexpr std::uint32_t kDownload = 0x0D000000;
inline constexpr std::uint32_t kUpload = 0x0E000000;
inline constexpr std::uint32_t kGetStatus = 0x0F000000;
inline constexpr std::uint32_t kClearStatus = 0x10000000;
inline constexpr std::uint32_t kGetState = 0x11000000;
inline constexpr std::uint32_t kAbort = 0x12000000;
inline constexpr std::uint32_t kSelectTarget = 0x13000000;
}  // namespace dfu_request

struct DfuFailure : std::runtime_error {
    DfuFailure(DfuResult code, const std::string& text, bool deviceGone = false)
        : std::runtime_error(text), code(code), deviceGone(deviceGone) {}
    DfuResult code;
    bool deviceGone;  // the device went away (unplugged or reset)
};
struct DfuStopped {};

// The context of one operation, written by its thread and read by pollers.
class OperationContextCell {
public:
    explicit OperationContextCell(DfuOperationContext context) : context_(std::move(context)) {}
    DfuOperationContext Get() const {
        std::lock_guard lock(mutex_);
        return context_;
    }
    template <typename F>
    void Update(F&& change) {
        std::lock_guard lock(mutex_);
        change(context_);
    }

private:
    mutable std::mutex mutex_;
    DfuOperationContext context_;
};

// What a step that waits for the device is, for its time limit.
enum class DfuStep { Command, Erase, Write };

class DfuRequests {
public:
    DfuRequests(UsbDevice& device, OperationContextCell& context, std::stop_token stop,
                DfuTolerances tolerances = DfuTolerances::Current());

    // The data of one DNLOAD or UPLOAD: the device's wTransferSize, or less
    // when the host takes less in one control transfer.
    std::size_t TransferSize() const { return transferSize_; }
    // True when blocks are smaller than the device's wTransferSize: the device
    // then cannot place block n by its number, so every block sets its address.
    bool AddressEachBlock() const {
        return transferSize_ < device_.Info().functional.wTransferSize;
    }
    const DfuTolerances& Tolerances() const { return tolerances_; }

    // USB 2.0 9.4.10 SET_INTERFACE: selects the memory (target).
    void SelectAlternate(std::uint8_t alternate);
    // DFU 1.1 6.1.2 GETSTATUS.
    DfuStatusReply GetStatus();
    // DFU 1.1 6.1.3 CLRSTATUS.
    void ClearStatus();
    // DFU 1.1 6.1.5 GETSTATE.
    std::uint8_t GetState();
    // DFU 1.1 6.1.4 ABORT.
    void Abort();
    // DFU 1.1 5.1 DFU_DETACH.
    void Detach(std::uint16_t timeoutMs);
    // DFU 1.1 6.1.1 DNLOAD.
    void Download(std::uint16_t block, std::span<const std::uint8_t> data);
    // DFU 1.1 6.2 UPLOAD; returns the length the device sent.
    std::size_t Upload(std::uint16_t block, std::span<std::uint8_t> data);

    // DfuSe Get Commands (UPLOAD of block 0): the commands the device
    // supports, or nothing when its answer is no such list (a stall, memory).
    // Leaves the device in dfuIDLE.
    std::optional<std::vector<std::uint8_t>> SupportedCommands();
    // DfuSe Set Address Pointer, run to completion.
    void SetAddress(std::uint32_t address);
    // DfuSe Erase of the page at `address`, run to completion.
    void ErasePage(std::uint32_t address);
    // After a DNLOAD: polls GETSTATUS, waiting bwPollTimeout while the device is
    // busy, until dfuDNLOAD-IDLE, within the wall time the tolerances give
    // `kind`. `step` and `address` name the step in the error text ("erasing
    // page 0x00004000: ...").
    void WaitForDownload(std::string_view step, std::uint32_t address, DfuStep kind);
    // Brings the device from any state it may have been left in to dfuIDLE.
    void EnterIdle();

    void ThrowIfStopped() const;
    [[noreturn]] static void Fail(DfuResult code, const std::string& text);

private:
    void Record(std::uint32_t request, std::uint32_t block, std::uint32_t length);
    // GETSTATUS; nothing when it stalled and `tolerateStall` (the device keeps
    // the state it had).
    std::optional<DfuStatusReply> QueryStatus(bool tolerateStall);
    // Asks GETSTATUS until the device leaves dfuDNBUSY; its answer then.
    DfuStatusReply WaitWhileBusy(DfuStatusReply status);
    // A transfer that failed: stalls fetch the device's status for the context.
    [[noreturn]] void TransferFailed(UsbError error, std::string_view request);
    void DfuseCommand(std::uint8_t command, std::uint32_t address, std::string_view step,
                      DfuStep kind);

    UsbDevice& device_;
    OperationContextCell& context_;
    std::stop_token stop_;
    std::uint16_t interface_;
    DfuTolerances tolerances_;
    std::size_t transferSize_;
};

}  // namespace velmar

/*
 * Plays a DfuSe device at the level of control transfers. Control checks the connection, then
 * passes standard requests to Standard and DFU class requests to Dfu, which drives the state
 * machine in state_ and status_. Dnload only stores a block; the next GetStatus carries it out
 * through Execute and answers busy, and a later poll reveals the result. The address pointer and
 * the alternate setting decide where writes, erases and uploads go. Control and the accessors take
 * mutex_; the request handlers below Control expect it to be held.
 */
#include "platform/usb/emulated/velmar210_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/byte_cursor.h"
#include "platform/dfu/memory_layout.h"
#include "platform/usb/usb_descriptors.h"
#include "platform/velmar210_identity.h"

namespace velmar {
namespace {

constexpr std::uint16_t kBcdDfu = 0x011A;
// String descriptor indexes.
constexpr std::uint8_t kStrManufacturer = 1;
constexpr std::uint8_t kStrProduct = 2;
constexpr std::uint8_t kStrSerial = 3;
constexpr std::uint8_t kStrAlt0 = 4;
constexpr std::uint8_t kStrAlt1 = 5;
// bwPollTimeout has 24 bits on the wire.
constexpr std::uint32_t kMaxPollTimeoutMs = 0xFFFFFF;

// The data memory has this size whatever layout the configuration gives: DataSectors accepts a
// layout only if its sectors add up to exactly this.
constexpr std::uint32_t kDataSize = 4 * 1024 * 1024;

// The sectors of the data memory: 4 KiB pages, or those of the `layout1` that
// replaces its interface string when that layout describes the same 4 MiB from
// 0x00000000 without gaps; the memory then erases and protects as it says.
// Any other layout changes the string alone.
std::vector<FlashSectorGroup> DataSectors(const Velmar210Config& config) {
    // 1024 pages of 4 KiB, with type 'g' for read, erase and write.
    const std::vector<FlashSectorGroup> pages = {{kDataSize / (4 * 1024), 4 * 1024, 'g'}};
    if (!config.layout1)
        return pages;
    const DfuOutcome<DfuMapping> layout = ParseMemoryLayout(*config.layout1, 1);
    if (!layout)
        return pages;
    std::vector<FlashSectorGroup> groups;
    std::uint64_t end = 0;
    for (const DfuMappingSector& sector : layout->sectors) {
        // Each sector has to start where the one before it ended, and the first at 0; a gap, an
        // overlap or another order falls back to the plain pages.
        if (sector.address != end)
            return pages;
        end += sector.size;
        // The reverse of what the FlashMemory constructor does with the letter: access bits 7
        // become 'g'.
        const char type = static_cast<char>('a' + sector.type - 1);
        // Equal neighbours are joined into one group, so 1024 sectors of 4 KiB and type 'g' end as
        // a single group with count 1024.
        if (!groups.empty() && groups.back().size == sector.size && groups.back().type == type)
            ++groups.back().count;
        else
            groups.push_back({1, sector.size, type});
    }
    return end == kDataSize ? groups : pages;
}

void CheckPollTimeouts(std::uint32_t pollMs, std::uint32_t eraseMs) {
    if (pollMs > kMaxPollTimeoutMs || eraseMs > kMaxPollTimeoutMs)
        throw std::invalid_argument("poll time-outs " + std::to_string(pollMs) + " and " +
                                    std::to_string(eraseMs) + " ms: at most " +
                                    std::to_string(kMaxPollTimeoutMs) + " ms fit a status reply");
}

}  // namespace

// DataSectors reads config_, since the parameter has been moved from by then; config_ therefore
// has to be initialised before data_.
Velmar210Device::Velmar210Device(Velmar210Config config)
    : config_(std::move(config)),
      firmware_("Internal Flash ", 0x08000000,
                {{4, 16 * 1024, 'a'}, {1, 64 * 1024, 'a'}, {7, 128 * 1024, 'a'}}),
      data_("Velmar210 Data ", 0x00000000, DataSectors(config_)) {
    if (config_.transferSize == 0)
        throw std::invalid_argument("transfer size must not be 0");
    CheckPollTimeouts(config_.pollTimeoutMs, config_.erasePollTimeoutMs);
    // Dnload refuses blocks longer than transferSize, so storing one never has to grow this
    // buffer.
    pending_.reserve(config_.transferSize);
    // The firmware: a recognisable pattern, so that reading it back shows something.
    std::vector<std::uint8_t> firmware(firmware_.Size());
    // The i >> 8 part makes each run of 256 bytes differ from the one before: byte 0 is 0, while
    // byte 256 is 1792 + 1, which is 1 in eight bits.
    for (std::size_t i = 0; i < 4096; ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    // The firmware memory is 1 MiB, a whole number of 4096-byte blocks, so the last copy ends
    // exactly at its end.
    for (std::size_t at = 4096; at < firmware.size(); at += 4096)
        std::copy_n(firmware.begin(), 4096, firmware.begin() + at);
    // Store is needed here because the firmware sectors are read-only to the host, and it sets the
    // bytes whatever they held.
    firmware_.Store(firmware_.Base(), firmware);
    // Has to come before AttachFile, which writes the current contents to a new file. An existing
    // file replaces this block with whatever it holds.
    ProgramIdentity();
    // A new memory file starts as this fresh device: erased, with the identity block.
    if (!config_.memoryFile.empty())
        data_.AttachFile(config_.memoryFile);
}

void Velmar210Device::ProgramIdentity() {
    data_.Store(Velmar210Identity::kAddress,
                Velmar210Identity{config_.serial, config_.model}.Encode());
}

// The one way in for host transfers, under the lock from start to end. length may be null for
// host-to-device requests only: the branches that write through it are reached by device-to-host
// requests alone.
UsbError Velmar210Device::Control(std::uint64_t connection, const UsbSetup& setup,
                                  std::span<std::uint8_t> data, std::size_t* length) {
    std::lock_guard lock(mutex_);
    if (length)
        *length = 0;
    // Comparing the number as well as the plug state refuses a handle from before a replug, even
    // though the device is present again. Such transfers are not counted.
    if (!plugged_ || connection != connection_)
        return UsbError::Gone;
    ++stats_.controlTransfers;
    const std::uint8_t type = UsbRequestType::Type(setup.bmRequestType);
    if (type == UsbRequestType::kStandard)
        return Standard(setup, data, length);
    if (type == UsbRequestType::kClass &&
        UsbRequestType::Recipient(setup.bmRequestType) == UsbRequestType::kToInterface &&
        setup.wIndex == kInterfaceNumber)
        return Dfu(setup, data, length);
    // Requests of another type, recipient or interface stall here without moving the DFU state to
    // Error.
    return UsbError::Stall;
}

UsbError Velmar210Device::Standard(const UsbSetup& setup, std::span<std::uint8_t> data,
                                   std::size_t* length) {
    const bool in = UsbRequestType::IsIn(setup.bmRequestType);
    // Sends the shorter of the descriptor and the host's buffer, so a host can read the first 9
    // bytes of the configuration for its total length and then ask again for all of it.
    auto answer = [&](std::span<const std::uint8_t> bytes) {
        const std::size_t n = std::min(bytes.size(), data.size());
        std::memcpy(data.data(), bytes.data(), n);
        *length = n;
        return UsbError::None;
    };
    switch (setup.bRequest) {
        case kUsbReqGetDescriptor: {
            if (!in)
                return UsbError::Stall;
            const auto wanted = UsbDescriptorChoice::Of(setup.wValue);
            if (wanted.type == kUsbDescDevice)
                return answer(DeviceDescriptor());
            if (wanted.type == kUsbDescConfig && wanted.index == 0)
                return answer(ConfigDescriptor());
            if (wanted.type == kUsbDescString) {
                auto s = StringDescriptor(wanted.index);
                if (!s)
                    return UsbError::Stall;
                // Counted only when the string exists, so a stalled request for an absent index
                // does not show up in the statistics.
                ++stats_.stringRequests;
                return answer(*s);
            }
            return UsbError::Stall;
        }
        case kUsbReqGetStatus: {
            const std::uint8_t zero[2] = {0, 0};
            return in ? answer(zero) : UsbError::Stall;
        }
        case kUsbReqGetConfiguration: {
            // The device acts as if configuration 1, the value in its configuration descriptor,
            // were already selected; SetConfiguration accepts no other value and stores nothing.
            const std::uint8_t one = 1;
            return in ? answer({&one, 1}) : UsbError::Stall;
        }
        case kUsbReqSetConfiguration:
            return !in && setup.wValue == 1 ? UsbError::None : UsbError::Stall;
        case kUsbReqSetInterface:
            if (in || setup.wIndex != kInterfaceNumber || setup.wValue > 1)
                return UsbError::Stall;
            // Upload, erase and write look at alternate_ when they run. A block that is stored but
            // not yet carried out therefore goes to the memory selected at the time of the
            // GetStatus.
            alternate_ = static_cast<std::uint8_t>(setup.wValue);
            return UsbError::None;
        default:
            return UsbError::Stall;
    }
}

// Returns the Stall so that handlers can refuse a request in one statement. The host has to send
// ClrStatus before it can go on.
UsbError Velmar210Device::StallRequest() {
    // DFU 1.1: a request the state does not allow stalls and leads to dfuERROR.
    state_ = DfuState::Error;
    status_ = DfuStatus::ErrStalledPkt;
    return UsbError::Stall;
}

// Adds to the payload count of uploads and downloads together and pulls the plug once the limit is
// passed. With unplugAtByte at 4096 and blocks of 2048, the first two go through and the third,
// reaching 6144, is lost. The fault is cleared as it fires, so a replugged device works on.
bool Velmar210Device::PayloadUnplugs(std::size_t bytes) {
    payloadBytes_ += bytes;
    if (faults_.unplugAtByte && payloadBytes_ > *faults_.unplugAtByte) {
        faults_.unplugAtByte.reset();
        plugged_ = false;
        ++connection_;
        return true;
    }
    return false;
}

UsbError Velmar210Device::Dfu(const UsbSetup& setup, std::span<std::uint8_t> data,
                              std::size_t* length) {
    const bool in = UsbRequestType::IsIn(setup.bmRequestType);
    // Stays in force for each matching request until SetFaults changes it, and leaves the DFU
    // state as it was.
    if (faults_.timeoutRequest == setup.bRequest)
        return UsbError::Timeout;
    // stallCount_ goes up only for the matching request. With stallAfter at 2, the counts 0 and 1
    // pass and the third request stalls, once, as the fault is then cleared.
    if (faults_.stallRequest == setup.bRequest && stallCount_++ >= faults_.stallAfter) {
        faults_.stallRequest.reset();
        return StallRequest();
    }
    switch (static_cast<DfuRequest>(setup.bRequest)) {
        case DfuRequest::Dnload:
            return in ? StallRequest() : Dnload(setup, data);
        case DfuRequest::Upload:
            return in ? Upload(setup, data, length) : StallRequest();
        case DfuRequest::GetStatus:
            // Stalls the poll without StallRequest, so the state stays DnBusy and a host that
            // simply polls again can still finish the block.
            if (in && state_ == DfuState::DnBusy && busyStallsLeft_ > 0 && StillBusy()) {
                --busyStallsLeft_;
                ++stats_.busyStalls;
                return UsbError::Stall;
            }
            return in ? GetStatus(data, length) : StallRequest();
        case DfuRequest::ClrStatus:
            // Error is the only state to clear, so ClrStatus anywhere else is itself refused and
            // ends in Error.
            if (in || state_ != DfuState::Error)
                return StallRequest();
            state_ = DfuState::DfuIdle;
            status_ = DfuStatus::Ok;
            return UsbError::None;
        case DfuRequest::GetState:
            // While a block is being worked on, only GetStatus may be asked; GetState then counts
            // as a refused request.
            if (!in || data.empty() || state_ == DfuState::DnBusy)
                return StallRequest();
            data[0] = static_cast<std::uint8_t>(state_);
            *length = 1;
            return UsbError::None;
        case DfuRequest::Abort:
            // An abort in DnloadSync comes before Execute has run, so the stored block is dropped
            // without touching the memory. From Error, only ClrStatus leads back to idle.
            switch (state_) {
                case DfuState::DfuIdle:
                case DfuState::DnloadSync:
                case DfuState::DnloadIdle:
                case DfuState::ManifestSync:
                case DfuState::UploadIdle:
                    if (in)
                        return StallRequest();
                    state_ = DfuState::DfuIdle;
                    return UsbError::None;
                default:
                    return StallRequest();
            }
        case DfuRequest::Detach:  // only an application-mode device detaches
        default:
            return StallRequest();
    }
}

UsbError Velmar210Device::Dnload(const UsbSetup& setup, std::span<const std::uint8_t> data) {
    // After each stored block the state is DnloadSync, so the host has to poll with GetStatus
    // until DnloadIdle before it may send the next one.
    if (state_ != DfuState::DfuIdle && state_ != DfuState::DnloadIdle)
        return StallRequest();
    if (data.empty()) {
        // A zero-length download ends a download: manifestation, then reset.
        if (state_ != DfuState::DnloadIdle)
            return StallRequest();
        // Nothing happens to the device yet; the GetStatus that follows reports Manifest and
        // performs the reset.
        state_ = DfuState::ManifestSync;
        return UsbError::None;
    }
    // Block 0 carries commands and data starts at kDfuseFirstDataBlock, which leaves block 1
    // without a meaning.
    if (data.size() > config_.transferSize || setup.wValue == 1)
        return StallRequest();
    if (setup.wValue == 0) {
        const std::uint8_t command = data[0];
        const bool known = std::find(config_.commands.begin(), config_.commands.end(), command) !=
                           config_.commands.end();
        // A command has to be in the configured list and have a length of its own: the command
        // byte plus four address bytes makes 5, and the byte alone makes 1.
        const bool valid =
            known && ((command == kDfuseSetAddress && data.size() == 5) ||
                      (command == kDfuseErase && (data.size() == 5 || data.size() == 1)) ||
                      (command == kDfuseReadUnprotect && data.size() == 1));
        if (!valid)
            return StallRequest();
    }
    // Checked before the block is stored, so the block that crosses the limit never reaches the
    // memory. Commands do not count as payload.
    if (setup.wValue >= kDfuseFirstDataBlock && PayloadUnplugs(data.size()))
        return UsbError::Gone;
    pendingBlock_ = setup.wValue;
    // Copied because the work waits for a later GetStatus, when the host's buffer may no longer
    // exist.
    pending_.assign(data.begin(), data.end());
    state_ = DfuState::DnloadSync;
    return UsbError::None;
}

UsbError Velmar210Device::Upload(const UsbSetup& setup, std::span<std::uint8_t> data,
                                 std::size_t* length) {
    if (state_ != DfuState::DfuIdle && state_ != DfuState::UploadIdle)
        return StallRequest();
    if (setup.wValue == 0 && config_.getCommands) {
        // With 4 commands and a 64-byte buffer, 4 bytes are sent and the upload is over; a buffer
        // filled to the last byte leaves the state at UploadIdle, as there could be more.
        const std::size_t n = std::min(config_.commands.size(), data.size());
        std::memcpy(data.data(), config_.commands.data(), n);
        *length = n;
        state_ = n < data.size() ? DfuState::DfuIdle : DfuState::UploadIdle;
        return UsbError::None;
    }
    if (setup.wValue == 1 || data.empty())
        return StallRequest();
    // With the pointer at 0x1000 and a transfer size of 2048, block 5 reads at 0x1000 + 3 * 2048 =
    // 0x2800. The sum is made in 64 bits, so a high pointer gives an address above UINT32_MAX that
    // is refused below instead of wrapping to a low one.
    const FlashMemory& memory = Memory(alternate_);
    // Without a command list block 0 reads the memory at the pointer, as block 2 does.
    const std::uint64_t address =
        setup.wValue == 0
            ? pointer_
            : pointer_ + static_cast<std::uint64_t>(setup.wValue - kDfuseFirstDataBlock) *
                             config_.transferSize;
    const FlashSector* first =
        address <= UINT32_MAX ? memory.SectorAt(static_cast<std::uint32_t>(address)) : nullptr;
    // StallRequest sets its own status, so ErrAddress has to be written after it.
    if (!first || !(first->access & kFlashRead)) {
        StallRequest();
        status_ = DfuStatus::ErrAddress;
        return UsbError::Stall;
    }
    // A read that runs past the readable memory comes back short, ending the upload.
    std::uint64_t readableEnd = address;
    // Walks from sector to sector until the request is covered, a sector is not readable or the
    // memory ends.
    for (const FlashSector* s = first;
         s && (s->access & kFlashRead) && readableEnd < address + data.size();
         s = memory.SectorAt(s->address + s->size))
        readableEnd = static_cast<std::uint64_t>(s->address) + s->size;
    // A 2048-byte read that starts 1024 bytes before the end of the readable part returns 1024
    // bytes.
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), readableEnd - address));
    if (PayloadUnplugs(n))
        return UsbError::Gone;
    memory.Read(static_cast<std::uint32_t>(address), data.first(n));
    // Flips the byte in the host's copy only, and only for the data memory; the stored byte stays
    // intact. The fault is not cleared, so reading the place again gives the same wrong value.
    if (faults_.corruptReadAt && *faults_.corruptReadAt >= address &&
        *faults_.corruptReadAt - address < n && &memory == &data_)
        data[*faults_.corruptReadAt - address] ^= 0xFF;
    *length = n;
    state_ = n < data.size() ? DfuState::DfuIdle : DfuState::UploadIdle;
    return UsbError::None;
}

// Besides reporting, this call moves a download forward. The first poll after a block does the
// work and answers DnBusy; the first poll after the busy time answers DnloadIdle or Error.
UsbError Velmar210Device::GetStatus(std::span<std::uint8_t> data, std::size_t* length) {
    if (data.size() < DfuStatusReply::kSize)
        return StallRequest();
    DfuStatusReply reply;
    bool resetAfter = false;
    switch (state_) {
        case DfuState::DnloadSync:
            // The device starts the work now and reports busy for the poll time.
            pendingResult_ = Execute();
            // The memory has already changed at this point, but the outcome stays in
            // pendingResult_ until the busy time is over.
            state_ = DfuState::DnBusy;
            reply.bwPollTimeout = pendingPollMs_;
            busyLeft_ = faults_.extraBusyPolls;
            // A busy time of 0 still gives this one DnBusy reply; the next poll then finds the
            // work done, unless extraBusyPolls holds it back.
            busyUntil_ = Now() + std::chrono::milliseconds(pendingBusyMs_);
            busyStallsLeft_ = faults_.stallWhileBusy;
            break;
        case DfuState::DnBusy:
            if (StillBusy()) {
                // Lowered after StillBusy has looked at it, so extraBusyPolls at 2 gives exactly
                // two more busy replies once the clock has run out.
                if (busyLeft_ > 0)
                    --busyLeft_;
                reply.bwPollTimeout = pendingPollMs_;
            } else if (pendingResult_ == DfuStatus::Ok) {
                state_ = DfuState::DnloadIdle;
            } else {
                // Set before the reply is filled in below, so this same poll already carries the
                // error.
                state_ = DfuState::Error;
                status_ = pendingResult_;
            }
            break;
        case DfuState::ManifestSync:
            state_ = DfuState::Manifest;
            reply.bwPollTimeout = config_.pollTimeoutMs;
            resetAfter = true;
            break;
        default:
            break;
    }
    // Adds up the waiting time that the replies ask of the host, not the time that really passes.
    stats_.pollTimeoutMs += reply.bwPollTimeout;
    reply.bStatus = static_cast<std::uint8_t>(status_);
    reply.bState = static_cast<std::uint8_t>(state_);
    const auto bytes = reply.Encode();
    std::memcpy(data.data(), bytes.data(), bytes.size());
    *length = bytes.size();
    // The host still gets this last reply in full; its next transfer on this connection ends in
    // Gone.
    if (resetAfter) {
        // Manifestation done: the device resets into its application and leaves
        // DFU mode until it is plugged in again.
        plugged_ = false;
        ++connection_;
    }
    return UsbError::None;
}

// A configured clock takes the place of real time, so busy times can pass without waiting. The
// default is steady, so a change of the system time does not shorten or stretch them.
std::chrono::milliseconds Velmar210Device::Now() const {
    if (config_.clock)
        return config_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Either condition is enough: polls still owed by the fault settings, or a deadline that has not
// been reached.
bool Velmar210Device::StillBusy() const {
    return busyLeft_ > 0 || Now() < busyUntil_;
}

// Carries out the stored block and also sets pendingPollMs_ and pendingBusyMs_, which GetStatus
// reads right after the call. Both get their defaults first, so values from an earlier erase
// cannot leak into this block.
DfuStatus Velmar210Device::Execute() {
    pendingPollMs_ = config_.pollTimeoutMs;
    pendingBusyMs_ = 0;
    if (pendingBlock_ >= kDfuseFirstDataBlock) {
        pendingBusyMs_ = config_.writeMs;
        return ExecuteWrite();
    }
    // Dnload let each command through only at its own lengths: Set Address
    // Pointer with its address, Erase with one or alone (a mass erase).
    const auto command = DecodeLayout<DfuseAddressCommand>(pending_);
    switch (pending_[0]) {
        case kDfuseSetAddress:
            // Accepted without a range check; an address outside the memory shows up only when an
            // erase, write or upload uses it.
            pointer_ = command->address;
            ++stats_.setAddressCommands;
            return DfuStatus::Ok;
        case kDfuseErase:
            pendingPollMs_ = config_.erasePollTimeoutMs;
            pendingBusyMs_ = config_.eraseMs;
            // An erase command of one byte is too short to decode, and that missing address is
            // what selects the mass erase.
            return command ? ExecuteErase(command->address, false) : ExecuteErase(0, true);
        case kDfuseReadUnprotect:  // the memory is not read-protected: nothing to do
        default:
            return DfuStatus::Ok;
    }
}

// Collects the sectors first and erases them afterwards, so a refused command leaves the memory
// unchanged. A mass erase passes over sectors without the erase bit and fails with ErrTarget when
// none has it, as in the firmware memory.
DfuStatus Velmar210Device::ExecuteErase(std::uint32_t address, bool mass) {
    FlashMemory& memory = Memory(alternate_);
    std::vector<const FlashSector*> sectors;
    if (mass) {
        for (const FlashSector& s : memory.Sectors())
            if (s.access & kFlashErase)
                sectors.push_back(&s);
        if (sectors.empty())
            return DfuStatus::ErrTarget;
    } else {
        // Any address within a sector erases all of it: with 4 KiB pages, 0x1234 clears 0x1000 to
        // 0x1FFF.
        const FlashSector* sector = memory.SectorAt(address);
        if (!sector)
            return DfuStatus::ErrAddress;
        if (!(sector->access & kFlashErase))
            return DfuStatus::ErrTarget;
        sectors.push_back(sector);
    }
    for (const FlashSector* s : sectors) {
        // The first comparison keeps the unsigned subtraction from wrapping. In a mass erase, the
        // sectors before the failing one stay erased.
        if (faults_.eraseErrorAt && *faults_.eraseErrorAt >= s->address &&
            *faults_.eraseErrorAt - s->address < s->size)
            return DfuStatus::ErrErase;
        // Erase throws when the memory file cannot be written; the host sees this as a failed
        // erase instead of an exception leaving Control.
        try {
            memory.Erase(*s);
        } catch (const std::runtime_error&) {
            return DfuStatus::ErrErase;
        }
        ++stats_.pageErases;
    }
    return DfuStatus::Ok;
}

// Writes the stored block at the address that Upload would read for the same block number, so what
// was written can be read back under equal numbers.
DfuStatus Velmar210Device::ExecuteWrite() {
    FlashMemory& memory = Memory(alternate_);
    const std::uint64_t address =
        pointer_ +
        static_cast<std::uint64_t>(pendingBlock_ - kDfuseFirstDataBlock) * config_.transferSize;
    const auto size = static_cast<std::uint32_t>(pending_.size());
    // Tested before the access bits, so that a block outside the memory reports ErrAddress and one
    // inside it without write access reports ErrTarget.
    if (address > UINT32_MAX || !memory.Contains(static_cast<std::uint32_t>(address), size))
        return DfuStatus::ErrAddress;
    const auto start = static_cast<std::uint32_t>(address);
    if (!memory.Allows(start, size, kFlashWrite))
        return DfuStatus::ErrTarget;
    // Fails before Program runs, so no byte of the block is written.
    if (faults_.writeErrorAt && *faults_.writeErrorAt >= start &&
        *faults_.writeErrorAt - start < size)
        return DfuStatus::ErrWrite;
    try {
        // Writing over bytes that were not erased is no error to the host; the bits are merged as
        // in flash and the affected bytes counted.
        stats_.bytesOverUnerased += memory.Program(start, pending_);
    } catch (const std::runtime_error&) {
        return DfuStatus::ErrWrite;
    }
    ++stats_.dataBlocksWritten;
    return DfuStatus::Ok;
}

// Any alternate other than 0 means the data memory. SetInterface lets only 0 and 1 through, but
// ReadMemory and StoreMemory pass on what their caller gives.
FlashMemory& Velmar210Device::Memory(std::uint8_t alternate) {
    return alternate == 0 ? firmware_ : data_;
}
const FlashMemory& Velmar210Device::Memory(std::uint8_t alternate) const {
    return alternate == 0 ? firmware_ : data_;
}

std::uint64_t Velmar210Device::Connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

bool Velmar210Device::IsPlugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// Unplugging raises the number and so does plugging in: a device on connection 5 goes to 6 and
// then 7. Open handles thus count as departed at once and stay so. A second Unplug in a row
// changes nothing.
void Velmar210Device::Unplug() {
    std::lock_guard lock(mutex_);
    if (plugged_) {
        plugged_ = false;
        ++connection_;
    }
}

void Velmar210Device::Plug() {
    std::lock_guard lock(mutex_);
    if (plugged_)
        return;
    plugged_ = true;
    ++connection_;
    // Only the protocol state starts afresh. The memories, the statistics and the fault settings
    // outlive a replug.
    alternate_ = 0;
    state_ = DfuState::DfuIdle;
    status_ = DfuStatus::Ok;
    pointer_ = 0;
}

// A block already being worked on keeps its deadline, which from now on is compared with the new
// clock.
void Velmar210Device::SetBusyTimes(std::uint32_t eraseMs, std::uint32_t writeMs,
                                   std::function<std::chrono::milliseconds()> clock) {
    std::lock_guard lock(mutex_);
    config_.eraseMs = eraseMs;
    config_.writeMs = writeMs;
    config_.clock = std::move(clock);
}

void Velmar210Device::SetFaults(const Velmar210Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // The byte and stall limits count from this call, not from the start of the device.
    payloadBytes_ = 0;
    stallCount_ = 0;
}

void Velmar210Device::SetPollTimeouts(std::uint32_t pollMs, std::uint32_t eraseMs) {
    // Checked before anything is assigned, so a refused value leaves both old ones in place.
    CheckPollTimeouts(pollMs, eraseMs);
    std::lock_guard lock(mutex_);
    config_.pollTimeoutMs = pollMs;
    config_.erasePollTimeoutMs = eraseMs;
}

std::vector<std::uint8_t> Velmar210Device::DeviceDescriptor() const {
    UsbDeviceDescriptor d;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;  // class, subclass and protocol come from the interface
    d.idVendor = config_.vendorId;
    d.idProduct = config_.productId;
    d.bcdDevice = 0x0200;
    d.iManufacturer = kStrManufacturer;
    // 0 tells the host that there is no product string; StringDescriptor refuses the index in the
    // same case.
    d.iProduct = config_.product ? kStrProduct : 0;
    d.iSerialNumber = kStrSerial;
    d.bNumConfigurations = 1;
    const auto bytes = EncodeLayout(d);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Velmar210Device::ConfigDescriptor() const {
    constexpr std::uint8_t kAlternates = 2;
    UsbConfigDescriptor config;
    // A DFU 1.0 descriptor ends before bcdDFUVersion.
    const std::size_t functionalSize =
        config_.dfu10Descriptor ? DfuFunctionalDescriptor::kSize10 : DfuFunctionalDescriptor::kSize;
    // 9 bytes of configuration, two interface descriptors of 9 and a functional descriptor of 9
    // make 36, or 34 with the 7-byte DFU 1.0 form.
    config.wTotalLength = static_cast<std::uint16_t>(
        UsbConfigDescriptor::kSize + kAlternates * UsbInterfaceDescriptor::kSize + functionalSize);
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    // In units of 2 mA, so 100 mA.
    config.bMaxPower = 50;
    DfuFunctionalDescriptor functional;
    functional.bmAttributes = DfuFunctionalDescriptor::kCanDownload |
                              DfuFunctionalDescriptor::kCanUpload |
                              DfuFunctionalDescriptor::kWillDetach;
    functional.wDetachTimeOut = 255;
    functional.wTransferSize = config_.transferSize;
    functional.bcdDFUVersion = kBcdDfu;
    if (config_.dfu10Descriptor)
        functional.bLength = static_cast<std::uint8_t>(functionalSize);

    std::vector<std::uint8_t> bytes;
    ByteWriter out(bytes);
    WriteLayout(out, config);
    // Both settings carry the same interface number, which makes them two alternates of one
    // interface; the single functional descriptor after them serves both.
    for (std::uint8_t alt = 0; alt < kAlternates; ++alt) {
        UsbInterfaceDescriptor setting;
        setting.bInterfaceNumber = kInterfaceNumber;
        setting.bAlternateSetting = alt;
        setting.bInterfaceClass = kDfuInterfaceClass;
        setting.bInterfaceSubClass = kDfuInterfaceSubClass;
        setting.bInterfaceProtocol = kDfuModeProtocol;
        setting.iInterface = alt == 0 ? kStrAlt0 : kStrAlt1;
        WriteLayout(out, setting);
    }
    WriteLayout(out, functional);
    // WriteLayout puts out the full functional descriptor. For DFU 1.0 this cuts its last two
    // bytes, in line with the bLength set above.
    bytes.resize(config.wTotalLength);
    return bytes;
}

// Returns nullopt for an index without a string, which Standard turns into a stall.
std::optional<std::vector<std::uint8_t>> Velmar210Device::StringDescriptor(
    std::uint8_t index) const {
    switch (index) {
        case 0:
            return EncodeLanguageDescriptor({kUsbLangEnglishUs});
        case kStrManufacturer:
            return EncodeStringDescriptor("Velmar");
        case kStrProduct:
            if (!config_.product)
                return std::nullopt;
            return EncodeStringDescriptor(*config_.product);
        case kStrSerial:
            return EncodeStringDescriptor(config_.serial);
        case kStrAlt0:
            return EncodeStringDescriptor(firmware_.Layout());
        case kStrAlt1:
            // A configured layout is shown as given, even when DataSectors could not use it and
            // kept the plain pages.
            return EncodeStringDescriptor(config_.layout1 ? *config_.layout1 : data_.Layout());
        default:
            return std::nullopt;
    }
}

// Looks at the memory directly, without a connection or read access, so it works on an unplugged
// device too.
std::vector<std::uint8_t> Velmar210Device::ReadMemory(std::uint8_t alternate, std::uint32_t address,
                                                      std::uint32_t length) const {
    std::lock_guard lock(mutex_);
    const FlashMemory& memory = Memory(alternate);
    if (!memory.Contains(address, length))
        throw std::out_of_range("read outside the emulated memory");
    std::vector<std::uint8_t> out(length);
    memory.Read(address, out);
    return out;
}

void Velmar210Device::StoreMemory(std::uint8_t alternate, std::uint32_t address,
                                  std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    FlashMemory& memory = Memory(alternate);
    if (!memory.Contains(address, static_cast<std::uint32_t>(data.size())))
        throw std::out_of_range("store outside the emulated memory");
    // Ignores access bits and erase state, but still reaches the memory file if one is attached.
    memory.Store(address, data);
}

// A counter added to the struct has to be added here as well, or sums will leave it out.
Velmar210Stats& Velmar210Stats::operator+=(const Velmar210Stats& other) {
    controlTransfers += other.controlTransfers;
    setAddressCommands += other.setAddressCommands;
    pageErases += other.pageErases;
    dataBlocksWritten += other.dataBlocksWritten;
    bytesOverUnerased += other.bytesOverUnerased;
    pollTimeoutMs += other.pollTimeoutMs;
    stringRequests += other.stringRequests;
    busyStalls += other.busyStalls;
    return *this;
}

Velmar210Stats Velmar210Device::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// Reads the state without moving it on, unlike a GetStatus request from the host.
DfuState Velmar210Device::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

DfuStatus Velmar210Device::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace velmar

#include "platform/usb/emulated/velmar210_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

constexpr std::uint16_t kBcdDfu = 0x011A;
// String descriptor indexes.
constexpr std::uint8_t kStrManufacturer = 1;
constexpr std::uint8_t kStrProduct = 2;
constexpr std::uint8_t kStrSerial = 3;
constexpr std::uint8_t kStrAlt0 = 4;
constexpr std::uint8_t kStrAlt1 = 5;

std::uint32_t Le32(std::span<const std::uint8_t> b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

Velmar210Device::Velmar210Device(Velmar210Config config)
    : config_(std::move(config)),
      firmware_("Internal Flash ", 0x08000000,
                {{4, 16 * 1024, 'a'}, {1, 64 * 1024, 'a'}, {7, 128 * 1024, 'a'}}),
      data_("Velmar210 Data ", 0x00000000, {{1024, 4 * 1024, 'g'}}) {
    if (config_.transferSize == 0)
        throw std::invalid_argument("transfer size must not be 0");
    pending_.reserve(config_.transferSize);
    // The firmware: a recognisable pattern, so that reading it back shows something.
    std::vector<std::uint8_t> firmware(firmware_.Size());
    for (std::size_t i = 0; i < 4096; ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    for (std::size_t at = 4096; at < firmware.size(); at += 4096)
        std::copy_n(firmware.begin(), 4096, firmware.begin() + at);
    firmware_.Store(firmware_.Base(), firmware);
    ProgramIdentity();
    // A new memory file starts as this fresh device: erased, with the identity block.
    if (!config_.memoryFile.empty())
        data_.AttachFile(config_.memoryFile);
}

void Velmar210Device::ProgramIdentity() {
    // Serial (8 characters), two zero bytes, the model text; the rest of the
    // 20-byte block stays erased.
    std::array<std::uint8_t, 20> block;
    block.fill(0xFF);
    std::fill_n(block.begin(), 10, 0);
    std::memcpy(block.data(), config_.serial.data(),
                std::min<std::size_t>(8, config_.serial.size()));
    std::memcpy(block.data() + 10, config_.model.data(),
                std::min<std::size_t>(10, config_.model.size()));
    data_.Store(kIdentityAddress, block);
}

UsbError Velmar210Device::Control(std::uint64_t connection, const UsbSetup& setup,
                                  std::span<std::uint8_t> data, std::size_t* length) {
    std::lock_guard lock(mutex_);
    if (length)
        *length = 0;
    if (!plugged_ || connection != connection_)
        return UsbError::Gone;
    ++stats_.controlTransfers;
    const unsigned type = (setup.bmRequestType >> 5) & 3;
    const unsigned recipient = setup.bmRequestType & 0x1F;
    if (type == 0)
        return Standard(setup, data, length);
    if (type == 1 && recipient == 1 && setup.wIndex == kInterfaceNumber)
        return Dfu(setup, data, length);
    return UsbError::Stall;
}

UsbError Velmar210Device::Standard(const UsbSetup& setup, std::span<std::uint8_t> data,
                                   std::size_t* length) {
    const bool in = setup.bmRequestType & 0x80;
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
            const std::uint8_t kind = setup.wValue >> 8;
            const std::uint8_t index = setup.wValue & 0xFF;
            if (kind == kUsbDescDevice)
                return answer(DeviceDescriptor());
            if (kind == kUsbDescConfig && index == 0)
                return answer(ConfigDescriptor());
            if (kind == kUsbDescString) {
                auto s = StringDescriptor(index);
                return s ? answer(*s) : UsbError::Stall;
            }
            return UsbError::Stall;
        }
        case kUsbReqGetStatus: {
            const std::uint8_t zero[2] = {0, 0};
            return in ? answer(zero) : UsbError::Stall;
        }
        case kUsbReqGetConfiguration: {
            const std::uint8_t one = 1;
            return in ? answer({&one, 1}) : UsbError::Stall;
        }
        case kUsbReqSetConfiguration:
            return !in && setup.wValue == 1 ? UsbError::None : UsbError::Stall;
        case kUsbReqSetInterface:
            if (in || setup.wIndex != kInterfaceNumber || setup.wValue > 1)
                return UsbError::Stall;
            alternate_ = static_cast<std::uint8_t>(setup.wValue);
            return UsbError::None;
        default:
            return UsbError::Stall;
    }
}

UsbError Velmar210Device::StallRequest() {
    // DFU 1.1: a request the state does not allow stalls and leads to dfuERROR.
    state_ = DfuState::Error;
    status_ = DfuStatus::ErrStalledPkt;
    return UsbError::Stall;
}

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
    const bool in = setup.bmRequestType & 0x80;
    if (faults_.timeoutRequest == setup.bRequest)
        return UsbError::Timeout;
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
            return in ? GetStatus(data, length) : StallRequest();
        case DfuRequest::ClrStatus:
            if (in || state_ != DfuState::Error)
                return StallRequest();
            state_ = DfuState::DfuIdle;
            status_ = DfuStatus::Ok;
            return UsbError::None;
        case DfuRequest::GetState:
            if (!in || data.empty() || state_ == DfuState::DnBusy)
                return StallRequest();
            data[0] = static_cast<std::uint8_t>(state_);
            *length = 1;
            return UsbError::None;
        case DfuRequest::Abort:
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
    if (state_ != DfuState::DfuIdle && state_ != DfuState::DnloadIdle)
        return StallRequest();
    if (data.empty()) {
        // A zero-length download ends a download: manifestation, then reset.
        if (state_ != DfuState::DnloadIdle)
            return StallRequest();
        state_ = DfuState::ManifestSync;
        return UsbError::None;
    }
    if (data.size() > config_.transferSize || setup.wValue == 1)
        return StallRequest();
    if (setup.wValue == 0) {
        const std::uint8_t command = data[0];
        const bool known = std::find(config_.commands.begin(), config_.commands.end(), command) !=
                           config_.commands.end();
        const bool valid =
            known && ((command == kDfuseSetAddress && data.size() == 5) ||
                      (command == kDfuseErase && (data.size() == 5 || data.size() == 1)) ||
                      (command == kDfuseReadUnprotect && data.size() == 1));
        if (!valid)
            return StallRequest();
    }
    if (setup.wValue >= kDfuseFirstDataBlock && PayloadUnplugs(data.size()))
        return UsbError::Gone;
    pendingBlock_ = setup.wValue;
    pending_.assign(data.begin(), data.end());
    state_ = DfuState::DnloadSync;
    return UsbError::None;
}

UsbError Velmar210Device::Upload(const UsbSetup& setup, std::span<std::uint8_t> data,
                                 std::size_t* length) {
    if (state_ != DfuState::DfuIdle && state_ != DfuState::UploadIdle)
        return StallRequest();
    if (setup.wValue == 0) {
        const std::size_t n = std::min(config_.commands.size(), data.size());
        std::memcpy(data.data(), config_.commands.data(), n);
        *length = n;
        state_ = n < data.size() ? DfuState::DfuIdle : DfuState::UploadIdle;
        return UsbError::None;
    }
    if (setup.wValue == 1 || data.empty())
        return StallRequest();
    const FlashMemory& memory = Memory(alternate_);
    const std::uint64_t address =
        pointer_ +
        static_cast<std::uint64_t>(setup.wValue - kDfuseFirstDataBlock) * config_.transferSize;
    const FlashSector* first =
        address <= UINT32_MAX ? memory.SectorAt(static_cast<std::uint32_t>(address)) : nullptr;
    if (!first || !(first->access & kFlashRead)) {
        StallRequest();
        status_ = DfuStatus::ErrAddress;
        return UsbError::Stall;
    }
    // A read that runs past the readable memory comes back short, ending the upload.
    std::uint64_t readableEnd = address;
    for (const FlashSector* s = first;
         s && (s->access & kFlashRead) && readableEnd < address + data.size();
         s = memory.SectorAt(s->address + s->size))
        readableEnd = static_cast<std::uint64_t>(s->address) + s->size;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), readableEnd - address));
    if (PayloadUnplugs(n))
        return UsbError::Gone;
    memory.Read(static_cast<std::uint32_t>(address), data.first(n));
    if (faults_.corruptReadAt && *faults_.corruptReadAt >= address &&
        *faults_.corruptReadAt - address < n && &memory == &data_)
        data[*faults_.corruptReadAt - address] ^= 0xFF;
    *length = n;
    state_ = n < data.size() ? DfuState::DfuIdle : DfuState::UploadIdle;
    return UsbError::None;
}

UsbError Velmar210Device::GetStatus(std::span<std::uint8_t> data, std::size_t* length) {
    if (data.size() < DfuStatusReply::kSize)
        return StallRequest();
    DfuStatusReply reply;
    bool resetAfter = false;
    switch (state_) {
        case DfuState::DnloadSync:
            // The device starts the work now and reports busy for the poll time.
            pendingResult_ = Execute();
            state_ = DfuState::DnBusy;
            reply.bwPollTimeout = pendingPollMs_;
            busyLeft_ = faults_.extraBusyPolls;
            break;
        case DfuState::DnBusy:
            if (busyLeft_ > 0) {
                --busyLeft_;
                reply.bwPollTimeout = pendingPollMs_;
            } else if (pendingResult_ == DfuStatus::Ok) {
                state_ = DfuState::DnloadIdle;
            } else {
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
    stats_.pollTimeoutMs += reply.bwPollTimeout;
    reply.bStatus = static_cast<std::uint8_t>(status_);
    reply.bState = static_cast<std::uint8_t>(state_);
    const auto bytes = reply.Encode();
    std::memcpy(data.data(), bytes.data(), bytes.size());
    *length = bytes.size();
    if (resetAfter) {
        // Manifestation done: the device resets into its application and leaves
        // DFU mode until it is plugged in again.
        plugged_ = false;
        ++connection_;
    }
    return UsbError::None;
}

DfuStatus Velmar210Device::Execute() {
    pendingPollMs_ = config_.pollTimeoutMs;
    if (pendingBlock_ >= kDfuseFirstDataBlock)
        return ExecuteWrite();
    switch (pending_[0]) {
        case kDfuseSetAddress:
            pointer_ = Le32(std::span(pending_).subspan(1));
            ++stats_.setAddressCommands;
            return DfuStatus::Ok;
        case kDfuseErase:
            pendingPollMs_ = config_.erasePollTimeoutMs;
            return pending_.size() == 1 ? ExecuteErase(0, true)
                                        : ExecuteErase(Le32(std::span(pending_).subspan(1)), false);
        case kDfuseReadUnprotect:  // the memory is not read-protected: nothing to do
        default:
            return DfuStatus::Ok;
    }
}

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
        const FlashSector* sector = memory.SectorAt(address);
        if (!sector)
            return DfuStatus::ErrAddress;
        if (!(sector->access & kFlashErase))
            return DfuStatus::ErrTarget;
        sectors.push_back(sector);
    }
    for (const FlashSector* s : sectors) {
        if (faults_.eraseErrorAt && *faults_.eraseErrorAt >= s->address &&
            *faults_.eraseErrorAt - s->address < s->size)
            return DfuStatus::ErrErase;
        try {
            memory.Erase(*s);
        } catch (const std::runtime_error&) {
            return DfuStatus::ErrErase;
        }
        ++stats_.pageErases;
    }
    return DfuStatus::Ok;
}

DfuStatus Velmar210Device::ExecuteWrite() {
    FlashMemory& memory = Memory(alternate_);
    const std::uint64_t address =
        pointer_ +
        static_cast<std::uint64_t>(pendingBlock_ - kDfuseFirstDataBlock) * config_.transferSize;
    const auto size = static_cast<std::uint32_t>(pending_.size());
    if (address > UINT32_MAX || !memory.Contains(static_cast<std::uint32_t>(address), size))
        return DfuStatus::ErrAddress;
    const auto start = static_cast<std::uint32_t>(address);
    if (!memory.Allows(start, size, kFlashWrite))
        return DfuStatus::ErrTarget;
    if (faults_.writeErrorAt && *faults_.writeErrorAt >= start &&
        *faults_.writeErrorAt - start < size)
        return DfuStatus::ErrWrite;
    try {
        stats_.bytesOverUnerased += memory.Program(start, pending_);
    } catch (const std::runtime_error&) {
        return DfuStatus::ErrWrite;
    }
    ++stats_.dataBlocksWritten;
    return DfuStatus::Ok;
}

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
    alternate_ = 0;
    state_ = DfuState::DfuIdle;
    status_ = DfuStatus::Ok;
    pointer_ = 0;
}

void Velmar210Device::SetFaults(const Velmar210Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    payloadBytes_ = 0;
    stallCount_ = 0;
}

void Velmar210Device::SetPollTimeouts(std::uint32_t pollMs, std::uint32_t eraseMs) {
    std::lock_guard lock(mutex_);
    config_.pollTimeoutMs = pollMs;
    config_.erasePollTimeoutMs = eraseMs;
}

std::vector<std::uint8_t> Velmar210Device::DeviceDescriptor() const {
    return {18,
            kUsbDescDevice,
            0x00,
            0x02,  // USB 2.0
            0,
            0,
            0,   // class defined by the interface
            64,  // endpoint 0 packet size
            static_cast<std::uint8_t>(config_.vendorId & 0xFF),
            static_cast<std::uint8_t>(config_.vendorId >> 8),
            static_cast<std::uint8_t>(config_.productId & 0xFF),
            static_cast<std::uint8_t>(config_.productId >> 8),
            0x00,
            0x02,  // bcdDevice 2.00
            kStrManufacturer,
            static_cast<std::uint8_t>(config_.product ? kStrProduct : 0),
            kStrSerial,
            1};
}

std::vector<std::uint8_t> Velmar210Device::ConfigDescriptor() const {
    DfuFunctionalDescriptor functional;
    functional.bmAttributes = DfuFunctionalDescriptor::kCanDownload |
                              DfuFunctionalDescriptor::kCanUpload |
                              DfuFunctionalDescriptor::kWillDetach;
    functional.wDetachTimeOut = 255;
    functional.wTransferSize = config_.transferSize;
    functional.bcdDFUVersion = kBcdDfu;
    std::vector<std::uint8_t> out = {9, kUsbDescConfig, 0, 0, 1, 1, 0, 0x80, 50};
    for (std::uint8_t alt = 0; alt < 2; ++alt)
        out.insert(out.end(), {9, kUsbDescInterface, kInterfaceNumber, alt, 0, kDfuInterfaceClass,
                               kDfuInterfaceSubClass, kDfuModeProtocol,
                               static_cast<std::uint8_t>(alt == 0 ? kStrAlt0 : kStrAlt1)});
    const auto f = functional.Encode();
    out.insert(out.end(), f.begin(), f.end());
    out[2] = static_cast<std::uint8_t>(out.size());
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

std::optional<std::vector<std::uint8_t>> Velmar210Device::StringDescriptor(
    std::uint8_t index) const {
    switch (index) {
        case 0:
            return std::vector<std::uint8_t>{4, kUsbDescString, kUsbLangEnglishUs & 0xFF,
                                             kUsbLangEnglishUs >> 8};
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
            return EncodeStringDescriptor(config_.layout1 ? *config_.layout1 : data_.Layout());
        default:
            return std::nullopt;
    }
}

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
    memory.Store(address, data);
}

Velmar210Stats Velmar210Device::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

DfuState Velmar210Device::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

DfuStatus Velmar210Device::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace velmar

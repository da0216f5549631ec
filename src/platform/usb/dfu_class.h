#pragma once
// DFU 1.1 class definitions with the DfuSe extensions: the requests, states and
// statuses, the GETSTATUS answer and the functional descriptor. The emulated
// device and the protocol library both speak through these.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmar {

// Interface triple of a DFU-mode interface.
inline constexpr std::uint8_t kDfuInterfaceClass = 0xFE;
inline constexpr std::uint8_t kDfuInterfaceSubClass = 0x01;
inline constexpr std::uint8_t kDfuModeProtocol = 0x02;

// bmRequestType of class requests to an interface.
inline constexpr std::uint8_t kDfuRequestOut = 0x21;
inline constexpr std::uint8_t kDfuRequestIn = 0xA1;

// DFU 1.1 section 3: class-specific requests.
enum class DfuRequest : std::uint8_t {
    Detach = 0,
    Dnload = 1,
    Upload = 2,
    GetStatus = 3,
    ClrStatus = 4,
    GetState = 5,
    Abort = 6,
};

// DFU 1.1 section 6.1.2: device states.
enum class DfuState : std::uint8_t {
    AppIdle = 0,
    AppDetach = 1,
    DfuIdle = 2,
    DnloadSync = 3,
    DnBusy = 4,
    DnloadIdle = 5,
    ManifestSync = 6,
    Manifest = 7,
    ManifestWaitReset = 8,
    UploadIdle = 9,
    Error = 10,
};

// DFU 1.1 section 6.1.2: status codes.
enum class DfuStatus : std::uint8_t {
    Ok = 0,
    ErrTarget = 1,
    ErrFile = 2,
    ErrWrite = 3,
    ErrErase = 4,
    ErrCheckErased = 5,
    ErrProg = 6,
    ErrVerify = 7,
    ErrAddress = 8,
    ErrNotDone = 9,
    ErrFirmware = 10,
    ErrVendor = 11,
    ErrUsbr = 12,
    ErrPor = 13,
    ErrUnknown = 14,
    ErrStalledPkt = 15,
};

std::string_view DfuStateName(std::uint8_t state);
// A plain sentence for a status code.
std::string_view DfuStatusText(std::uint8_t status);

// The 6-byte answer to GETSTATUS (DFU 1.1 section 6.1.2).
struct DfuStatusReply {
    static constexpr std::size_t kSize = 6;

    std::uint8_t bStatus = 0;
    std::uint32_t bwPollTimeout = 0;  // milliseconds, 24 bits on the wire
    std::uint8_t bState = 0;
    std::uint8_t iString = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.bStatus) && c.Field24(self.bwPollTimeout) && c.Field(self.bState) &&
               c.Field(self.iString);
    }
    // Throws std::out_of_range for a poll time-out wider than its 24 bits.
    std::array<std::uint8_t, kSize> Encode() const;
    static std::optional<DfuStatusReply> Decode(std::span<const std::uint8_t> bytes);
};

// DFU functional descriptor (DFU 1.1 section 4.1.3), type 0x21, 9 bytes; the
// DFU 1.0 form has 7 (no bcdDFUVersion), and many bootloaders still send it.
struct DfuFunctionalDescriptor {
    static constexpr std::uint8_t kType = 0x21;
    static constexpr std::size_t kSize = 9;
    static constexpr std::size_t kSize10 = 7;
    static constexpr std::uint16_t kVersion10 = 0x0100;
    static constexpr std::uint8_t kCanDownload = 0x01;
    static constexpr std::uint8_t kCanUpload = 0x02;
    static constexpr std::uint8_t kManifestationTolerant = 0x04;
    static constexpr std::uint8_t kWillDetach = 0x08;

    std::uint8_t bLength = kSize;
    std::uint8_t bDescriptorType = kType;
    std::uint8_t bmAttributes = 0;
    std::uint16_t wDetachTimeOut = 0;
    std::uint16_t wTransferSize = 0;
    std::uint16_t bcdDFUVersion = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.bLength) && c.Field(self.bDescriptorType) &&
               c.Field(self.bmAttributes) && c.Field(self.wDetachTimeOut) &&
               c.Field(self.wTransferSize) && c.Field(self.bcdDFUVersion);
    }
    std::array<std::uint8_t, kSize> Encode() const;
    // Refuses anything but a descriptor of this type of at least 7 bytes; one
    // of 7 or 8 bytes is DFU 1.0 (bcdDFUVersion 0x0100).
    static std::optional<DfuFunctionalDescriptor> Decode(std::span<const std::uint8_t> bytes);
    friend bool operator==(const DfuFunctionalDescriptor&,
                           const DfuFunctionalDescriptor&) = default;
};

// DfuSe commands, sent as a DNLOAD of block 0.
inline constexpr std::uint8_t kDfuseSetAddress = 0x21;
inline constexpr std::uint8_t kDfuseErase = 0x41;
inline constexpr std::uint8_t kDfuseReadUnprotect = 0x92;
inline constexpr std::uint8_t kDfuseGetCommands = 0x00;
// Data blocks start at this block number; block n addresses pointer + (n - 2) * wTransferSize.
inline constexpr std::uint16_t kDfuseFirstDataBlock = 2;

// The payload of Set Address Pointer and of a page Erase: the command and the
// address. A mass erase and Read Unprotect send the command byte alone.
struct DfuseAddressCommand {
    static constexpr std::size_t kSize = 5;

    std::uint8_t command = 0;
    std::uint32_t address = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& c, Self& self) {
        return c.Field(self.command) && c.Field(self.address);
    }
};

}  // namespace velmar

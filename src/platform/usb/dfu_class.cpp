#include "platform/usb/dfu_class.h"

#include <array>

namespace velmar {

std::string_view DfuStateName(std::uint8_t state) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "appIDLE",          "appDETACH",   "dfuIDLE",
        "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
        "dfuUPLOAD-IDLE",   "dfuERROR"};
    return state < kNames.size() ? kNames[state] : "unknown state";
}

std::string_view DfuStatusText(std::uint8_t status) {
    static constexpr std::array<std::string_view, 16> kTexts = {
        "no error",
        "file is not targeted for use by this device",
        "file is for this device but fails a verification test",
        "device is unable to write memory",
        "memory erase function failed",
        "memory erase check failed",
        "program memory function failed",
        "programmed memory failed verification",
        "cannot program memory due to received address that is out of range",
        "received DNLOAD with wLength = 0, but device does not think it has all of the data yet",
        "device's firmware is corrupt",
        "vendor-specific error",
        "device detected unexpected USB reset signaling",
        "device detected unexpected power on reset",
        "something went wrong, but the device does not know what it was",
        "device stalled an unexpected request",
    };
    return status < kTexts.size() ? kTexts[status] : "unknown status";
}

std::array<std::uint8_t, DfuStatusReply::kSize> DfuStatusReply::Encode() const {
    return {bStatus,
            static_cast<std::uint8_t>(bwPollTimeout & 0xFF),
            static_cast<std::uint8_t>((bwPollTimeout >> 8) & 0xFF),
            static_cast<std::uint8_t>((bwPollTimeout >> 16) & 0xFF),
            bState,
            iString};
}

std::optional<DfuStatusReply> DfuStatusReply::Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    DfuStatusReply r;
    r.bStatus = bytes[0];
    r.bwPollTimeout = bytes[1] | (bytes[2] << 8) | (static_cast<std::uint32_t>(bytes[3]) << 16);
    r.bState = bytes[4];
    r.iString = bytes[5];
    return r;
}

std::array<std::uint8_t, DfuFunctionalDescriptor::kSize> DfuFunctionalDescriptor::Encode() const {
    return {static_cast<std::uint8_t>(kSize),
            kType,
            bmAttributes,
            static_cast<std::uint8_t>(wDetachTimeOut & 0xFF),
            static_cast<std::uint8_t>(wDetachTimeOut >> 8),
            static_cast<std::uint8_t>(wTransferSize & 0xFF),
            static_cast<std::uint8_t>(wTransferSize >> 8),
            static_cast<std::uint8_t>(bcdDFUVersion & 0xFF),
            static_cast<std::uint8_t>(bcdDFUVersion >> 8)};
}

std::optional<DfuFunctionalDescriptor> DfuFunctionalDescriptor::Decode(
    std::span<const std::uint8_t> bytes) {
    // DFU 1.0 devices send 7 bytes (no bcdDFUVersion); we need the full 1.1 form.
    if (bytes.size() < kSize || bytes[0] < kSize || bytes[1] != kType)
        return std::nullopt;
    DfuFunctionalDescriptor d;
    d.bmAttributes = bytes[2];
    d.wDetachTimeOut = static_cast<std::uint16_t>(bytes[3] | (bytes[4] << 8));
    d.wTransferSize = static_cast<std::uint16_t>(bytes[5] | (bytes[6] << 8));
    d.bcdDFUVersion = static_cast<std::uint16_t>(bytes[7] | (bytes[8] << 8));
    return d;
}

}  // namespace velmar

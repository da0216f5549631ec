/*
 * Turns DFU state and status codes into text and converts the GETSTATUS answer and the functional
 * descriptor to and from bytes. The conversions go through the shared layout helpers; only the
 * functional descriptor is checked and completed first, because its older form is shorter.
 */
#include "platform/usb/dfu_class.h"

#include <algorithm>
#include <array>

#include "platform/byte_cursor.h"

namespace velmar {

std::string_view DfuStateName(std::uint8_t state) {
    // Indexed by the state number, so the order must follow DfuState: 4 gives "dfuDNBUSY", and 11
    // or more gives "unknown state".
    static constexpr std::array<std::string_view, 11> kNames = {
        "appIDLE",          "appDETACH",   "dfuIDLE",
        "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
        "dfuUPLOAD-IDLE",   "dfuERROR"};
    return state < kNames.size() ? kNames[state] : "unknown state";
}

std::string_view DfuStatusText(std::uint8_t status) {
    // Indexed by the status code in the order of DfuStatus; 16 and above fall to "unknown status".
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
    return EncodeLayout(*this);
}

std::optional<DfuStatusReply> DfuStatusReply::Decode(std::span<const std::uint8_t> bytes) {
    return DecodeLayout<DfuStatusReply>(bytes);
}

std::array<std::uint8_t, DfuFunctionalDescriptor::kSize> DfuFunctionalDescriptor::Encode() const {
    return EncodeLayout(*this);
}

std::optional<DfuFunctionalDescriptor> DfuFunctionalDescriptor::Decode(
    std::span<const std::uint8_t> bytes) {
    // The size is tested first, since the other two tests read bytes 0 and 1.
    if (bytes.size() < kSize10 || bytes[0] < kSize10 || bytes[1] != kType)
        return std::nullopt;
    // A DFU 1.0 descriptor ends before bcdDFUVersion: read it as version 1.0.
    std::array<std::uint8_t, kSize> full{};
    // The smallest of the three limits wins: a descriptor that claims 9 bytes but arrives with 7
    // is read as 7, and bytes after the ninth are ignored.
    const std::size_t length = std::min<std::size_t>({bytes[0], bytes.size(), kSize});
    std::copy_n(bytes.begin(), length, full.begin());
    if (length < kSize) {
        // The version is stored low byte first, 0x00 then 0x01. For a length of 8 this also
        // overwrites the lone version byte that was copied.
        full[kSize - 2] = kVersion10 & 0xFF;
        full[kSize - 1] = kVersion10 >> 8;
    }
    return DecodeLayout<DfuFunctionalDescriptor>(full);
}

}  // namespace velmar

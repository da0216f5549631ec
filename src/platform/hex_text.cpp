/*
 * Zero-pads a number through a stack buffer.
 */
#include "platform/hex_text.h"

#include <cstdio>

namespace velmar {

std::string HexText(std::uint64_t value, int digits) {
    // Sixteen digits, "0x" and the terminator need 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace velmar

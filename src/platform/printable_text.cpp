/*
 * Escapes text byte by byte.
 */
#include "platform/printable_text.h"

#include <cstdio>

namespace velmar {

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and print with
        // extra leading digits.
        const auto byte = static_cast<unsigned char>(c);
        // Doubled so that a literal \x41 in the input differs from an escaped byte.
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out;
}

}  // namespace velmar

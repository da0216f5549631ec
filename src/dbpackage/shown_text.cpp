/*
 * Turns arbitrary bytes into quoted ASCII: A, a quote and a line feed become "A\x22\x0A".
 */
#include "dbpackage/shown_text.h"

#include <cstdio>

namespace velmar {

std::string ShownText(std::string_view bytes, std::size_t limit) {
    std::string shown = "\"";
    for (const char ch : bytes.substr(0, limit)) {
        // Without the cast, a byte such as 0xE9 could be negative and print as FFFFFFE9.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += ch;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (bytes.size() > limit)
        shown += "...";
    return shown + "\"";
}

}  // namespace velmar

/*
 * Converts between byte vectors and lowercase hex text, two digits a byte, high half first.
 */
#pragma once
// Hex spelling of keys and blocks for the cipher tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    // The bound steps over whole pairs, so an odd last digit is dropped and empty text gives no
    // bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const auto b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

}  // namespace velmar::test

#pragma once
// The characters a field of the camera list is made of. The reader keeps
// these and lets any other character empty what it gathered so far; the line
// check judges each column by the same set, so both read a column alike.
#include <array>

namespace velmar {

namespace detail {
constexpr std::array<bool, 256> MakeFieldAlphabet() {
    std::array<bool, 256> alphabet{};
    for (int c = '0'; c <= '9'; ++c)
        alphabet[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        alphabet[c] = alphabet[c - 'A' + 'a'] = true;
    alphabet['.'] = alphabet['-'] = true;
    return alphabet;
}
inline constexpr std::array<bool, 256> kFieldAlphabet = MakeFieldAlphabet();
}  // namespace detail

// ASCII letters and digits, "." and "-".
constexpr bool InFieldAlphabet(unsigned char c) {
    return detail::kFieldAlphabet[c];
}

}  // namespace velmar

#pragma once
// The one way numbers are shown in hexadecimal: "0x" and upper-case digits.
#include <cstdint>
#include <string>

namespace velmar {

// HexText(0x3FB000) is "0x003FB000"; `digits` is the least number of digits.
std::string HexText(std::uint64_t value, int digits = 8);

}  // namespace velmar

#pragma once
// The conversions of field texts into numbers. They follow the C library's
// decimal and integer conversion of the leading part of a text (a text that is
// no number gives 0), but always in the "C" locale and with a defined result
// where a plain cast would be undefined.
#include <cstdint>
#include <string>

namespace velmar {

// Decimal conversion of the leading part of text ("52.25", "-1.5e1", "inf").
double ParseDecimal(const std::string& text);

// Integer conversion of the leading part of text; values beyond the 32-bit
// range give INT32_MAX or INT32_MIN.
std::int32_t ParseInteger(const std::string& text);

// Narrows to a 32-bit float with round-to-nearest; beyond the float range the
// result is an infinity of the same sign.
float NarrowToFloat(double value);

// Truncates toward zero. NaN and values outside the 32-bit range give
// INT32_MIN, the value the x86 conversion instruction produces for them.
std::int32_t TruncateToInt32(double value);

}  // namespace velmar

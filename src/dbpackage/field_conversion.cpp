#include "dbpackage/field_conversion.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace velmar {
namespace {

// The program may run in a locale whose decimal point is a comma; the camera
// list always uses a full stop.
locale_t ClassicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

double ParseDecimal(const std::string& text) {
    return strtod_l(text.c_str(), nullptr, ClassicLocale());
}

std::int32_t ParseInteger(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

float NarrowToFloat(double value) {
    // Half a unit in the last place above FLT_MAX still rounds down to it.
    static const double kRoundsToMax = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::isnan(value) || std::fabs(value) <= FLT_MAX)
        return static_cast<float>(value);
    const float limit =
        std::fabs(value) < kRoundsToMax ? FLT_MAX : std::numeric_limits<float>::infinity();
    return std::signbit(value) ? -limit : limit;
}

std::int32_t TruncateToInt32(double value) {
    // Every double in (-2^31 - 1, 2^31) truncates into the range.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace velmar

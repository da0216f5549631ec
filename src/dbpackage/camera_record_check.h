#pragma once
// Whether one line of the camera list is a camera record that the package
// reader reads into the values it means, judged column by column by the value
// the reader will take from it.
#include <string>
#include <string_view>

namespace velmar {

// Columns a camera record has at least: an identifier, x and y, the type, two
// further values, the direction, then anything.
inline constexpr std::size_t kCameraRecordColumns = 8;

// Why `line` (without its line feed) is no such record, or empty when it is.
// Accepted: blanks, tabs and bytes above 127 before a value (the reader passes
// over them), a plus sign right before a number, decimals with an exponent
// ("1e-3"), a whole number written with a fraction of zeros ("50.0").
// Refused: whatever the reader would turn into another value (a blank after a
// value or inside it, quotes, "1e+3", "50.5" in a whole-number column), values
// outside what the package's fields hold, and fields the reader cannot finish.
std::string CameraRecordProblem(std::string_view line);

}  // namespace velmar

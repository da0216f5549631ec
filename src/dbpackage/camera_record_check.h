#pragma once
// Whether one line of the camera list is a camera record that the package
// reader reads into the values it means, judged column by column by the value
// the reader will take from it.
#include <cstdint>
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
// A value of 0 followed by blanks ("0 ") is taken too: the reader empties the
// field at the blank and reads 0, which is what it says. When the line is a
// record and tileKey is given, it receives the key of the record's tile.
std::string CameraRecordProblem(std::string_view line, std::int32_t* tileKey = nullptr);

// Whether `line` reads as a camera record, well formed or not: it has the
// columns of one and numbers for x and y. A heading never does.
bool LooksLikeCameraRecord(std::string_view line);

}  // namespace velmar

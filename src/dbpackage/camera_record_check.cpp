#include "dbpackage/camera_record_check.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/field_alphabet.h"
#include "dbpackage/field_conversion.h"
#include "dbpackage/package_format.h"
#include "dbpackage/shown_text.h"

namespace velmar {
namespace {

// The reader gives up on a field once it has read this many characters, and
// keeps at most this many of its value.
constexpr std::size_t kMaxFieldLength = C_DB::kFieldLimit;
constexpr std::size_t kMaxValueLength = C_DB::kFieldCapacity;

struct Column {
    const char* name;
    bool decimal;
    double low;
    double high;
    const char* range;
};
// Columns 2 to 7. The ranges are what the package's fields hold: a
// coordinate's tile number (a tenth of a unit) in 16 bits, one byte for type
// and columns 5 and 6, and a direction that is a degree from 0 to 359 once
// turned by half a circle.
constexpr double kMaxCoordinate = 3276.7;
constexpr Column kColumns[] = {
    {"x", true, -kMaxCoordinate, kMaxCoordinate, "-3276.7..3276.7"},
    {"y", true, -kMaxCoordinate, kMaxCoordinate, "-3276.7..3276.7"},
    {"type", false, 0, 255, "0..255"},
    {"column 5", false, 0, 255, "0..255"},
    {"column 6", false, 0, 255, "0..255"},
    {"direction", false, -180, 360, "-180..360"},
};

// What the reader keeps of a field: the characters of its alphabet after the
// last other character.
std::string_view ReaderValue(std::string_view field) {
    std::size_t start = field.size();
    while (start > 0 && InFieldAlphabet(static_cast<unsigned char>(field[start - 1])))
        --start;
    return field.substr(start);
}

// What the reader passes over before a value without changing what it means:
// blanks, tabs and bytes above 127 (a no-break space, a byte order mark), and
// a plus sign right before the value.
bool HarmlessPrefix(std::string_view prefix, std::string_view value) {
    if (!prefix.empty() && prefix.back() == '+') {
        if (!value.empty() && value.front() == '-')
            return false;
        prefix.remove_suffix(1);
    }
    return std::all_of(prefix.begin(), prefix.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == ' ' || c == '\t' || c >= 0x80;
    });
}

std::size_t SkipDigits(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    return at;
}

// "-12", "12.5", "-.5", "3.", "1e-3", "2E5": what the decimal conversion reads
// whole. ("inf", "nan" and hexadecimal are read too, but are no coordinates.)
bool IsDecimal(std::string_view text) {
    std::size_t at = !text.empty() && text.front() == '-' ? 1 : 0;
    const std::size_t whole = SkipDigits(text, at);
    std::size_t end = whole;
    std::size_t digits = whole - at;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = SkipDigits(text, end + 1);
        digits += fraction - end - 1;
        end = fraction;
    }
    if (digits == 0)
        return false;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        at = end + 1;
        if (at < text.size() && text[at] == '-')
            ++at;
        end = SkipDigits(text, at);
        if (end == at)
            return false;
    }
    return end == text.size();
}

// "-12", "50", "50.0", "50.": the integer conversion stops at the point, so a
// fraction of zeros leaves the number as it is written.
bool IsWholeNumber(std::string_view text) {
    const std::size_t at = !text.empty() && text.front() == '-' ? 1 : 0;
    std::size_t end = SkipDigits(text, at);
    if (end == at)
        return false;
    if (end < text.size() && text[end] == '.')
        end = text.find_first_not_of('0', end + 1);
    return end == std::string_view::npos || end == text.size();
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

std::vector<std::string_view> SplitColumns(std::string_view line) {
    std::vector<std::string_view> columns;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        columns.push_back(
            line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
        if (comma == std::string_view::npos)
            return columns;
        start = comma + 1;
    }
}

std::string ValueProblem(const Column& column, std::size_t position, std::string_view field) {
    const std::string where = "column " + std::to_string(position) + " (" + column.name + ") ";
    if (field.size() >= kMaxFieldLength)
        return where + "has " + std::to_string(kMaxFieldLength) + " characters or more";
    const std::string_view value = ReaderValue(field);
    if (value.size() > kMaxValueLength)
        return where + "is longer than " + std::to_string(kMaxValueLength) + " characters";
    const std::string_view prefix = field.substr(0, field.size() - value.size());
    const char* kind = column.decimal ? "decimal number" : "whole number";
    // Shown as written, without the blanks before it that change nothing.
    const std::string_view written =
        field.substr(std::min(field.find_first_not_of(" \t"), field.size()));
    // "0 ": the blank empties the field, and the empty field reads 0 as well.
    if (value.empty()) {
        const std::string_view number = Trimmed(written);
        if ((column.decimal ? IsDecimal(number) : IsWholeNumber(number)) &&
            ParseDecimal(std::string(number)) == 0)
            return {};
    }
    if (!HarmlessPrefix(prefix, value))
        return where + ShownText(written) + " is no " + kind + ": the device would get " +
               ShownText(value);
    if (column.decimal ? !IsDecimal(value) : !IsWholeNumber(value))
        return where + ShownText(written) + " is no " + kind;
    const std::string text(value);
    const double number = column.decimal ? ParseDecimal(text) : ParseInteger(text);
    if (!(number >= column.low && number <= column.high))
        return where + ShownText(value) + " is outside " + column.range;
    return {};
}

}  // namespace

std::string CameraRecordProblem(std::string_view line, std::int32_t* tileKey) {
    const std::vector<std::string_view> columns = SplitColumns(line);
    if (columns.size() < kCameraRecordColumns)
        return std::to_string(columns.size()) + (columns.size() == 1 ? " column" : " columns") +
               ", a camera record has at least " + std::to_string(kCameraRecordColumns);
    if (columns[0].size() >= kMaxFieldLength)
        return "the identifier has " + std::to_string(kMaxFieldLength) + " characters or more";
    if (ReaderValue(columns[0]).size() > kMaxValueLength)
        return "the identifier is longer than " + std::to_string(kMaxValueLength) + " characters";
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        if (std::string why = ValueProblem(kColumns[i], i + 2, columns[i + 1]); !why.empty())
            return why;
    }
    // The rest of the line is read past in one field; a reader that gives up
    // on it would take what follows for further cameras.
    const std::size_t restStart = static_cast<std::size_t>(columns[7].data() - line.data());
    if (line.size() - restStart >= kMaxFieldLength)
        return std::to_string(kMaxFieldLength) + " characters or more after column 7";
    if (tileKey != nullptr) {
        // As the reader makes it: the value it keeps, narrowed and scaled.
        const auto scaled = [&](std::size_t column) {
            return C_DB::ScaledCoordinate(
                NarrowToFloat(ParseDecimal(std::string(ReaderValue(columns[column])))));
        };
        *tileKey = package::TileKeyOf(scaled(2), scaled(1));
    }
    return {};
}

bool LooksLikeCameraRecord(std::string_view line) {
    const std::vector<std::string_view> columns = SplitColumns(line);
    return columns.size() >= kCameraRecordColumns && IsDecimal(Trimmed(columns[1])) &&
           IsDecimal(Trimmed(columns[2]));
}

}  // namespace velmar

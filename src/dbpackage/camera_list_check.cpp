#include "dbpackage/camera_list_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/field_conversion.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace velmar {
namespace {

constexpr std::string_view kWrongKey = " (wrong key or damaged file)";

std::string_view WithoutPadding(std::string_view text) {
    const std::size_t end = text.find_last_not_of('\0');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The rest of the file behind `fd` onto `text`: 0, or the error number.
int ReadToEnd(int fd, std::string& text) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Offset(std::uint64_t offset) {
    return "byte " + std::to_string(offset);
}

// The reader gives up on a line once it has read this many characters.
constexpr std::size_t kMaxLineLength = C_DB::kFieldLimit;
// Characters a column's value may have (the reader's field buffer).
constexpr std::size_t kMaxValueLength = C_DB::kFieldCapacity;
constexpr std::size_t kRecordColumns = 8;

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A column's value without the blanks before it, which the reader passes over;
// blanks after it would empty the value in the reader and are not taken off.
std::string_view Value(std::string_view column) {
    const std::size_t start = column.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : column.substr(start);
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-12", "12.5", "-.5", "3.": what the reader turns into the same number.
bool IsDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos)
        return AllDigits(text);
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    return (whole.empty() || AllDigits(whole)) && (fraction.empty() || AllDigits(fraction)) &&
           !(whole.empty() && fraction.empty());
}

bool IsInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    return AllDigits(text);
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 24;
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

struct Column {
    const char* name;
    bool decimal;
    double low;
    double high;
    const char* range;
};
// Columns 2 to 7; column 1 is only read past and column 8 on are skipped. The
// ranges are what the package's fields hold: a coordinate's tile number (a
// tenth of a unit) in 16 bits, one byte for type and columns 5 and 6, and a
// direction that is a degree from 0 to 359 once turned by half a circle.
constexpr double kMaxCoordinate = 3276.7;
constexpr Column kColumns[] = {
    {"x", true, -kMaxCoordinate, kMaxCoordinate, "-3276.7..3276.7"},
    {"y", true, -kMaxCoordinate, kMaxCoordinate, "-3276.7..3276.7"},
    {"type", false, 0, 255, "0..255"},
    {"column 5", false, 0, 255, "0..255"},
    {"column 6", false, 0, 255, "0..255"},
    {"direction", false, -180, 360, "-180..360"},
};

// Why `line` is no camera record, or empty.
std::string RecordProblem(std::string_view line) {
    if (line.size() >= kMaxLineLength)
        return std::to_string(kMaxLineLength) + " characters or more";
    std::vector<std::string_view> columns;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        columns.push_back(
            line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (columns.size() < kRecordColumns)
        return std::to_string(columns.size()) + (columns.size() == 1 ? " column" : " columns") +
               ", a camera record has at least " + std::to_string(kRecordColumns);
    if (columns[0].size() > kMaxValueLength)
        return "the identifier is longer than " + std::to_string(kMaxValueLength) + " characters";
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const Column& column = kColumns[i];
        const std::string_view value = Value(columns[i + 1]);
        const std::string where = "column " + std::to_string(i + 2) + " (" + column.name + ") ";
        if (value.size() > kMaxValueLength)
            return where + "is longer than " + std::to_string(kMaxValueLength) + " characters";
        if (column.decimal ? !IsDecimal(value) : !IsInteger(value))
            return where + Quoted(value) + " is no " +
                   (column.decimal ? "decimal number" : "whole number");
        const double number = ParseDecimal(std::string(value));
        if (!(number >= column.low && number <= column.high))
            return where + std::string(value) + " is outside " + column.range;
    }
    return {};
}

}  // namespace

std::string FindBinaryData(std::string_view text) {
    const std::string_view body = WithoutPadding(text);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            char value[8];
            std::snprintf(value, sizeof value, "0x%02X", c);
            return "binary data (" + std::string(value) + ") at " + Offset(i) +
                   std::string(kWrongKey);
        }
    }
    return {};
}

CameraListLines CheckCameraListLines(std::string_view text) {
    CameraListLines lines;
    const std::string_view body = WithoutPadding(text);
    // Each line with its number and where it starts; a CR before the LF is
    // part of the line and passes for a blank.
    struct Line {
        std::uint64_t number;
        std::size_t start;
        std::string_view content;
    };
    std::vector<Line> all;
    for (std::size_t start = 0, number = 1; start < body.size(); ++number) {
        const std::size_t end = body.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? body.size() : end;
        all.push_back({number, start, body.substr(start, stop - start)});
        start = stop + 1;
    }
    if (all.empty())
        return lines;  // no heading, no record
    if (all.front().content.size() >= kMaxLineLength) {
        lines.error =
            "line 1: the heading has " + std::to_string(kMaxLineLength) + " characters or more";
        return lines;
    }
    // A list without its heading would lose its first camera to it.
    if (RecordProblem(all.front().content).empty()) {
        lines.error = "line 1: a camera record where the heading belongs";
        return lines;
    }
    lines.recordBytes = all.front().content.size() + 1;
    std::size_t last = all.size();
    while (last > 1 && IsBlank(all[last - 1].content))
        --last;
    for (std::size_t i = 1; i < last; ++i) {
        const Line& line = all[i];
        if (IsBlank(line.content))
            continue;
        std::string problem = RecordProblem(line.content);
        if (problem.empty()) {
            ++lines.records;
            lines.recordBytes = line.start + line.content.size() + 1;
            continue;
        }
        problem = "line " + std::to_string(line.number) + ": " + problem;
        if (i + 1 < last) {
            lines.error = std::move(problem);
            return lines;
        }
        lines.notice = std::move(problem);
    }
    lines.recordBytes = std::min<std::uint64_t>(lines.recordBytes, body.size());
    return lines;
}

PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath) {
    PackageBuildResult build;
    auto inputError = [&](std::string what, int error) {
        build.result = kPackageInputError;
        build.detail =
            std::move(what) + " camera list " + inputPath + ": " + FileProblem(inputPath, error);
        return build;
    };
    // Read and cut through one descriptor: the file checked is the file cut.
    const UniqueFd in(OpenRegularFile(inputPath, FileAccess::ReadWrite));
    if (in.get() < 0)
        return inputError("cannot open", errno);
    std::string text;
    if (const int error = ReadToEnd(in.get(), text); error != 0)
        return inputError("cannot read", error);
    auto refuse = [&](std::string why) {
        build.result = kPackageNotCameraList;
        build.detail = "camera list " + inputPath + ": " + std::move(why);
        return build;
    };
    if (std::string why = FindBinaryData(text); !why.empty())
        return refuse("holds " + why);
    const CameraListLines lines = CheckCameraListLines(text);
    if (!lines.error.empty())
        return refuse(lines.error);
    if (lines.records == 0)
        return refuse("holds no camera record");
    // The reader must not see the trailer: it could read it as a camera.
    if (!lines.notice.empty() && ::ftruncate(in.get(), static_cast<off_t>(lines.recordBytes)) != 0)
        return inputError("cannot cut the trailer off", errno);

    build = BuildPackageFile(inputPath, outputPath, true);
    if (build.result != kPackageSuccess)
        return build;
    if (build.recordCount != lines.records) {
        std::remove(outputPath.c_str());
        const std::uint32_t read = build.recordCount;
        build = {};
        return refuse("the package reader took " + std::to_string(read) + " records where " +
                      std::to_string(lines.records) + " lines are camera records");
    }
    if (!lines.notice.empty())
        build.notice =
            "camera list " + inputPath + ": " + lines.notice + "; the last line was left out";
    return build;
}

}  // namespace velmar

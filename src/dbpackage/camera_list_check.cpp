#include "dbpackage/camera_list_check.h"

#include <algorithm>
#include <cstdio>

#include "dbpackage/c_db.h"
#include "dbpackage/camera_record_check.h"

namespace velmar {
namespace {

constexpr std::string_view kWrongKey = " (wrong key or damaged file)";
// Old DOS editors end a text with this byte; the reader passes over it.
constexpr char kDosEnd = 0x1A;

std::string_view WithoutPadding(std::string_view text) {
    const std::size_t end = text.find_last_not_of('\0');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The text before the padding and a DOS end-of-file byte.
std::string_view Body(std::string_view text) {
    std::string_view body = WithoutPadding(text);
    if (!body.empty() && body.back() == kDosEnd)
        body.remove_suffix(1);
    return body;
}

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string LineText(std::uint64_t number) {
    return "line " + std::to_string(number) + ": ";
}

}  // namespace

std::string FindBinaryData(std::string_view text) {
    const std::string_view body = Body(text);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            char value[8];
            std::snprintf(value, sizeof value, "0x%02X", c);
            return "binary data (" + std::string(value) + ") at byte " + std::to_string(i) +
                   std::string(kWrongKey);
        }
    }
    return {};
}

CameraListLines CheckCameraListLines(std::string_view text) {
    CameraListLines lines;
    const std::string_view body = Body(text);
    if (body.empty())
        return lines;  // no heading, no record
    // A cut within blanks at the start of a line cannot be told from a cut at
    // the line's end; anything else without its line feed is a cut line.
    const std::size_t lastStart = body.rfind('\n') + 1;  // 0 when there is none
    if (!IsBlank(body.substr(lastStart))) {
        lines.errorLine =
            static_cast<std::uint64_t>(std::count(body.begin(), body.end(), '\n')) + 1;
        lines.error = "the database ends in the middle of line " + std::to_string(lines.errorLine) +
                      ": the file is incomplete";
        return lines;
    }

    std::uint64_t number = 1;
    std::size_t start = 0;
    // The next line, without its line feed; false after the last one.
    auto next = [&](std::string_view& line) {
        if (start >= lastStart)
            return false;
        const std::size_t end = body.find('\n', start);
        line = body.substr(start, end - start);
        start = end + 1;
        return true;
    };
    std::string_view line;
    next(line);
    if (line.size() >= static_cast<std::size_t>(C_DB::kFieldLimit)) {
        lines.errorLine = 1;
        lines.error = LineText(1) + "the heading has " + std::to_string(C_DB::kFieldLimit) +
                      " characters or more";
        return lines;
    }
    // A list without its heading would lose its first camera to it.
    if (CameraRecordProblem(line).empty()) {
        lines.errorLine = 1;
        lines.error = LineText(1) + "a camera record where the heading belongs";
        return lines;
    }
    lines.recordBytes = start;
    std::uint64_t pendingLine = 0;  // a malformed line that is last so far
    std::string pending;
    while (next(line)) {
        ++number;
        if (IsBlank(line))
            continue;
        // Cameras after a malformed line: the list is damaged, not just
        // closed by a trailer.
        if (pendingLine != 0) {
            lines.errorLine = pendingLine;
            lines.error = LineText(pendingLine) + pending;
            return lines;
        }
        pending = CameraRecordProblem(line);
        if (pending.empty()) {
            ++lines.records;
            lines.recordBytes = start;
        } else {
            pendingLine = number;
        }
    }
    if (pendingLine != 0)
        lines.notice = LineText(pendingLine) + pending;
    return lines;
}

CameraListLines CheckCameraList(std::string_view text) {
    if (std::string why = FindBinaryData(text); !why.empty()) {
        CameraListLines lines;
        lines.error = "holds " + why;
        return lines;
    }
    CameraListLines lines = CheckCameraListLines(text);
    if (lines.error.empty() && lines.records == 0)
        lines.error = "holds no camera record";
    return lines;
}

}  // namespace velmar

#include "dbpackage/camera_list_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/camera_record_check.h"
#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"
#include "platform/velmar210_memory.h"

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

// Blanks, tabs, a CR and no-break spaces (UTF-8 or a single byte 0xA0): what
// a person sees as an empty line, and the reader passes over as one.
bool IsBlank(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\xA0')
            continue;
        if (c == '\xC2' && i + 1 < line.size() && line[i + 1] == '\xA0') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

std::string LineText(std::uint64_t number) {
    return "line " + std::to_string(number) + ": ";
}

std::uint64_t LineAt(std::string_view text, std::size_t at) {
    return static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
}

std::string HexByte(unsigned char c) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X", c);
    return value;
}

// What the bytes at a position of the text are to the reader and to a person.
enum class Kind {
    Plain,      // the same to both
    LineEnd,    // a line end the reader does not take
    Minus,      // a minus sign the reader does not take
    Ambiguous,  // 0x85 outside UTF-8: a line end or an ellipsis
};
struct Sequence {
    Kind kind;
    std::size_t length;
};

// The length of the UTF-8 sequence at `at`, 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// `text` is the list before its padding. A CR that ends it is a line end only
// in a text of CRs alone; where lines end with line feeds, it is a line cut
// between its CR and LF.
Sequence SequenceAt(std::string_view text, std::size_t at, bool lineFeeds) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\r') {
        const bool plain = at + 1 < text.size() ? text[at + 1] == '\n' : lineFeeds;
        return {plain ? Kind::Plain : Kind::LineEnd, 1};
    }
    if (c < 0x80)
        return {Kind::Plain, 1};
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) {
        // Windows' en and em dash; 0x85 is left to refuse.
        if (c == 0x96 || c == 0x97)
            return {Kind::Minus, 1};
        return {c == 0x85 ? Kind::Ambiguous : Kind::Plain, 1};
    }
    const std::string_view bytes = text.substr(at, length);
    if (bytes == "\xC2\x85" || bytes == "\xE2\x80\xA8" || bytes == "\xE2\x80\xA9")
        return {Kind::LineEnd, length};
    // U+2010..U+2014, U+2212, U+FE63, U+FF0D.
    if ((bytes.size() == 3 && bytes[0] == '\xE2' && bytes[1] == '\x80' && bytes[2] >= '\x90' &&
         bytes[2] <= '\x94') ||
        bytes == "\xE2\x88\x92" || bytes == "\xEF\xB9\xA3" || bytes == "\xEF\xBC\x8D")
        return {Kind::Minus, length};
    return {Kind::Plain, length};
}

// The tile of each camera and the line it is on, to judge the package's size.
struct Placed {
    std::int32_t tileKey;
    std::uint32_t line;
};

// Why the cameras do not fit the package or the device, or empty: a tile of
// more than an index entry counts (naming the line of its first camera too
// many), a package that would reach the date block (naming the line of the
// first camera without room).
std::string PackageProblem(std::vector<Placed>& placed, std::uint64_t& errorLine) {
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.tileKey != b.tileKey ? a.tileKey > b.tileKey : a.line < b.line;
    });
    std::uint64_t tiles = 0;
    for (std::size_t start = 0; start < placed.size();) {
        std::size_t end = start;
        while (end < placed.size() && placed[end].tileKey == placed[start].tileKey)
            ++end;
        if (end - start > package::kMaxTileRecords) {
            errorLine = placed[start + package::kMaxTileRecords].line;
            return LineText(errorLine) + "tile " + package::DescribeTileKey(placed[start].tileKey) +
                   " holds " + std::to_string(end - start) + " cameras; a tile holds at most " +
                   std::to_string(package::kMaxTileRecords);
        }
        ++tiles;
        start = end;
    }
    constexpr std::uint64_t kRoom = device_memory::kPackageArea.size;
    if (package::PackageSize(tiles, placed.size()) <= kRoom)
        return {};
    const std::uint64_t index = package::RecordTableOffset(tiles);
    const std::uint64_t room = index < kRoom ? (kRoom - index) / package::kRecordSize : 0;
    // The first camera without room, in the order of the list.
    std::nth_element(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(room),
                     placed.end(),
                     [](const Placed& a, const Placed& b) { return a.line < b.line; });
    errorLine = placed[room].line;
    return LineText(errorLine) + "the camera list holds " + std::to_string(placed.size()) +
           " cameras; the Velmar210 has room for about " + std::to_string(room);
}

}  // namespace

void ReadLineEndsAndSigns(std::string& text) {
    const std::string_view body = Body(text);
    const bool lineFeeds = body.find('\n') != std::string_view::npos;
    for (std::size_t at = 0; at < body.size();) {
        const Sequence sequence = SequenceAt(body, at, lineFeeds);
        if (sequence.kind == Kind::LineEnd || sequence.kind == Kind::Minus) {
            std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), sequence.length - 1, ' ');
            text[at + sequence.length - 1] = sequence.kind == Kind::LineEnd ? '\n' : '-';
        }
        at += sequence.length;
    }
}

std::string FindBinaryData(std::string_view text) {
    const std::string_view body = Body(text);
    const bool lineFeeds = body.find('\n') != std::string_view::npos;
    for (std::size_t i = 0; i < body.size();) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return LineText(LineAt(body, i)) + "binary data (" + HexByte(c) + ") at byte " +
                   std::to_string(i) + std::string(kWrongKey);
        const Sequence sequence = SequenceAt(body, i, lineFeeds);
        switch (sequence.kind) {
            case Kind::Plain:
                break;
            case Kind::LineEnd:
                return LineText(LineAt(body, i)) + "a line end the reader does not take at byte " +
                       std::to_string(i) + " (a CR alone, U+0085, U+2028 or U+2029)";
            case Kind::Minus:
                return LineText(LineAt(body, i)) +
                       "a minus sign the reader does not take at byte " + std::to_string(i);
            case Kind::Ambiguous:
                return LineText(LineAt(body, i)) + "byte 0x85 at byte " + std::to_string(i) +
                       " ends a line in Latin-1 text and is an ellipsis in Windows text; "
                       "save the list as UTF-8";
        }
        i += sequence.length;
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
    // A list without its heading would lose its first camera to it, whether
    // that camera is well formed or not.
    if (LooksLikeCameraRecord(line)) {
        lines.errorLine = 1;
        const std::string why = CameraRecordProblem(line);
        lines.error = LineText(1) + "a camera record where the heading belongs" +
                      (why.empty() ? std::string() : " (" + why + ")");
        return lines;
    }
    lines.recordBytes = start;
    // Each camera's tile and line; room for one a line, so that the vector
    // never grows to twice its size.
    std::vector<Placed> placed;
    placed.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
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
        std::int32_t tileKey = 0;
        pending = CameraRecordProblem(line, &tileKey);
        if (pending.empty()) {
            ++lines.records;
            lines.recordBytes = start;
            placed.push_back(
                {tileKey, static_cast<std::uint32_t>(std::min<std::uint64_t>(number, UINT32_MAX))});
        } else {
            pendingLine = number;
        }
    }
    if (pendingLine != 0)
        lines.notice = LineText(pendingLine) + pending;
    lines.error = PackageProblem(placed, lines.errorLine);
    return lines;
}

CameraListLines CheckCameraList(std::string_view text) {
    if (std::string why = FindBinaryData(text); !why.empty()) {
        CameraListLines lines;
        lines.error = std::move(why);
        return lines;
    }
    CameraListLines lines = CheckCameraListLines(text);
    if (lines.error.empty() && lines.records == 0)
        lines.error = "holds no camera record";
    return lines;
}

CameraListLines CheckCameraListText(std::string& text) {
    ReadLineEndsAndSigns(text);
    return CheckCameraList(text);
}

}  // namespace velmar

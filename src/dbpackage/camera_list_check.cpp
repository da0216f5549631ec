#include "dbpackage/camera_list_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dbpackage/c_db.h"

namespace velmar {
namespace {

constexpr std::string_view kWrongKey = " (wrong key or damaged file)";

std::string_view WithoutPadding(std::string_view text) {
    const std::size_t end = text.find_last_not_of('\0');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool IsRecordLine(std::string_view line) {
    return std::count(line.begin(), line.end(), ',') >= 6;  // seven columns
}

bool LastLineIsRecord(std::string_view text) {
    std::string_view body = WithoutPadding(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    const std::size_t start = body.rfind('\n');
    return IsRecordLine(start == std::string_view::npos ? body : body.substr(start + 1));
}

std::string Offset(std::uint64_t offset) {
    return "byte " + std::to_string(offset);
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

bool RecordsFollow(std::string_view text, std::uint64_t stop) {
    const std::string_view body = WithoutPadding(text);
    if (stop >= body.size())
        return false;
    std::size_t line = body.find('\n', static_cast<std::size_t>(stop));
    while (line != std::string_view::npos && line + 1 < body.size()) {
        const std::size_t start = line + 1;
        line = body.find('\n', start);
        const std::string_view content =
            body.substr(start, line == std::string_view::npos ? body.size() - start : line - start);
        if (IsRecordLine(content))
            return true;
    }
    return false;
}

PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath) {
    PackageBuildResult build;
    std::ifstream in(inputPath, std::ios::binary);
    if (!in) {
        build.result = kPackageInputError;
        build.detail = "cannot open camera list " + inputPath + ": " + std::strerror(errno);
        return build;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (std::string why = FindBinaryData(text); !why.empty()) {
        build.result = kPackageNotCameraList;
        build.detail = "camera list " + inputPath + " holds " + why;
        return build;
    }

    build = BuildPackageFile(inputPath, outputPath, true);
    if (build.result != kPackageSuccess)
        return build;
    std::string refused;
    if (build.recordCount == 0)
        refused = "camera list " + inputPath + " holds no camera record";
    else if (build.endedBy != C_DB::kEndOfFile && RecordsFollow(text, build.endedAt))
        refused = "camera list " + inputPath + ": reading stopped at a malformed line at " +
                  Offset(build.endedAt) + " and records follow it";
    if (!refused.empty()) {
        std::remove(outputPath.c_str());
        build.result = kPackageNotCameraList;
        build.detail = std::move(refused);
        return build;
    }
    if (build.endedBy != C_DB::kEndOfFile || !LastLineIsRecord(text))
        build.notice = "camera list " + inputPath + ": its last line is no record and was ignored";
    return build;
}

}  // namespace velmar

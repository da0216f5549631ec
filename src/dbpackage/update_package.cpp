#include "dbpackage/update_package.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "dbpackage/camera_list_check.h"

namespace velmar {
namespace {

// The whole file in one allocation of its size: the check and the reader
// then work on it in place.
bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(text.data(), size));
}

}  // namespace

PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath,
                                      const std::string& name, bool privateFile) {
    PackageBuildResult build;
    std::string text;
    if (!ReadText(inputPath, text)) {
        build.result = kPackageInputError;
        build.detail = "cannot read camera database " + name + ": " + std::strerror(errno);
        return build;
    }
    const std::string where = "camera database " + name + ": ";
    const CameraListLines lines = CheckCameraList(text);
    if (!lines.error.empty()) {
        build.result = kPackageNotCameraList;
        build.detail = where + lines.error;
        return build;
    }
    // The reader must not see the trailer: it could read it as a camera.
    const std::string_view records =
        std::string_view(text).substr(0, static_cast<std::size_t>(lines.recordBytes));
    build = BuildPackageFromText(records, name, outputPath, privateFile, lines.records);
    if (build.result != kPackageSuccess)
        return build;
    if (build.recordCount != lines.records) {
        std::remove(outputPath.c_str());
        const std::uint32_t read = build.recordCount;
        build = {};
        build.result = kPackageNotCameraList;
        build.detail = where + "the package reader took " + std::to_string(read) +
                       " records where " + std::to_string(lines.records) +
                       " lines are camera records";
        return build;
    }
    if (!lines.notice.empty())
        build.notice = where + lines.notice + "; the last line was left out";
    return build;
}

}  // namespace velmar

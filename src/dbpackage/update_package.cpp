#include "dbpackage/update_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dbpackage/camera_list_check.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace velmar {
namespace {

// The whole file, opened as every working file is (without waiting, and only
// a regular file): the check and the reader then work on it in place. 0, or
// the error number.
int ReadText(const std::string& path, std::string& text) {
    const UniqueFd in(OpenRegularFile(path));
    if (in.get() < 0)
        return errno;
    // Room for the whole file at once: a string that grows by doubling may
    // hold twice the list.
    struct stat st {};
    if (::fstat(in.get(), &st) == 0 && st.st_size > 0)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath,
                                      const std::string& name, bool privateFile) {
    PackageBuildResult build;
    std::string text;
    if (const int error = ReadText(inputPath, text); error != 0) {
        build.result = kPackageInputError;
        build.detail = "cannot read camera database " + name + ": " + FileProblem(inputPath, error);
        return build;
    }
    const std::string where = "camera database " + name + ": ";
    const CameraListLines lines = CheckCameraListText(text);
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

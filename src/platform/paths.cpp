/*
 * Reads the program's own path from procfs and splits paths by text alone, without touching the
 * file system.
 */
#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace velmar {

std::string ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// Each step cuts its part off the front: "C:\tools\app.v2.exe" gives "C:", "\tools\", "app.v2" and
// ".exe".
ProgramPathParts SplitProgramPath(std::string_view path) {
    ProgramPathParts parts;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    const std::size_t lastSeparator = path.find_last_of("\\/");
    if (lastSeparator != std::string_view::npos) {
        parts.directory = std::string(path.substr(0, lastSeparator + 1));
        path.remove_prefix(lastSeparator + 1);
    }
    // Searched after the directory is gone, so a dot in a folder name starts no extension.
    const std::size_t dot = path.find_last_of('.');
    parts.name = std::string(path.substr(0, dot));
    if (dot != std::string_view::npos)
        parts.extension = std::string(path.substr(dot));
    return parts;
}

}  // namespace velmar

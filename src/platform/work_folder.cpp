#include "platform/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmar {
namespace {

[[noreturn]] void Refuse(const std::filesystem::path& folder, const std::string& why) {
    throw std::runtime_error("working folder " + folder.string() + ": " + why);
}

// Checks an existing entry without following a link at its place.
void CheckPrivate(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        Refuse(folder, std::string("cannot be examined: ") + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        Refuse(folder, "is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        Refuse(folder, "is not a folder");
    if (info.st_uid != ::geteuid())
        Refuse(folder, "belongs to user " + std::to_string(info.st_uid) + ", not to this user");
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
        Refuse(folder, std::string("is open to other users (mode ") + mode + ")");
    }
}

}  // namespace

bool PreparePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        CheckPrivate(folder);  // the umask may only take bits away, but be sure
        return false;
    }
    if (errno != EEXIST)
        Refuse(folder, std::string("cannot be created: ") + std::strerror(errno));
    CheckPrivate(folder);
    return true;
}

std::filesystem::path PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return runtime;
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temp;
}

}  // namespace velmar

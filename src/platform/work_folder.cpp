#include "platform/work_folder.h"
#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

namespace {

// The variable's value when it names an absolute path.
std::optional<std::string> SetAbsolute(const char* name) {
    std::optional<std::string> value = EnvironmentValue(name);
    if (value && !value->starts_with('/'))
        value.reset();
    return value;
}

// The home folder when it is a folder of this user's (not a link, not another's).
std::optional<std::filesystem::path> OwnHome() {
    const std::optional<std::string> home = SetAbsolute("HOME");
    struct stat info {};
    if (!home || ::lstat(home->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return std::nullopt;
    return std::filesystem::path(*home);
}

}  // namespace

std::filesystem::path PrivateRuntimeFolder() {
    if (const std::optional<std::string> runtime = SetAbsolute("XDG_RUNTIME_DIR"))
        return *runtime;
    return RuntimeFallbackFolder();
}

std::filesystem::path RuntimeFallbackFolder() {
    if (const std::optional<std::string> cache = SetAbsolute("XDG_CACHE_HOME"))
        return std::filesystem::path(*cache) / "velmar210";
    if (const std::optional<std::filesystem::path> home = OwnHome())
        return *home / ".cache" / "velmar210";
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    return temp / ("velmar210-" + std::to_string(::geteuid()));
}

std::filesystem::path PreparePrivateRuntimeFolder() {
    if (const std::optional<std::string> runtime = SetAbsolute("XDG_RUNTIME_DIR"))
        return *runtime;
    const std::filesystem::path folder = RuntimeFallbackFolder();
    // The cache folder above ours is an ordinary folder of the user's; only
    // ours must be private.
    if (folder.filename() == "velmar210" && ::mkdir(folder.parent_path().c_str(), 0700) != 0 &&
        errno != EEXIST)
        Refuse(folder.parent_path(), std::string("cannot be created: ") + std::strerror(errno));
    PreparePrivateFolder(folder);
    return folder;
}

}  // namespace velmar

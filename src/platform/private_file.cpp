#include "platform/private_file.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmar {

int CreatePrivateFile(const std::string& path) {
    struct stat info {};
    // Only files and links are cleared away: a folder or a device node at the
    // name is not ours to remove, and the creation below then fails on it.
    if (::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) &&
        ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
}

int OpenRegularFile(const std::string& path, FileAccess access) {
    const int mode = access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY;
    UniqueFd fd(::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    struct stat info {};
    int error = 0;
    if (::fstat(fd.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    // Reads of a regular file never wait anyway; the flag goes for those who
    // hand the descriptor on.
    else if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        fd.Close();
        errno = error;
        return -1;
    }
    return fd.Release();
}

std::string WhatStandsAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return "a folder stands there";
        if (S_ISFIFO(info.st_mode))
            return "a FIFO stands there";
        if (S_ISSOCK(info.st_mode))
            return "a socket stands there";
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
            return "a device node stands there";
    }
    return {};
}

std::string FileProblem(const std::string& path, int error) {
    if (std::string standing = WhatStandsAt(path); !standing.empty())
        return standing;
    return std::strerror(error);
}

}  // namespace velmar

#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/unique_fd.h"
#include "platform/work_folder.h"

namespace velmar {

InstanceLock::InstanceLock() {
    std::string path;
    try {
        path = (PreparePrivateRuntimeFolder() / kInstanceLockName).string();
    } catch (const std::runtime_error& error) {
        error_ = std::string("cannot take the lock: ") + error.what();
        return;
    }
    // Never through a link planted at the name; the file itself stays, as
    // removing a lock file races with the next updater opening it.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        error_ = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return;
    }
    // A file another user made or may write is no lock of this user's.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0) {
        error_ = "the lock file " + path + " is not a private file of this user's";
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? std::string(kAlreadyRunningText)
                                      : "cannot lock " + path + ": " + std::strerror(errno);
        return;
    }
    fd_ = std::move(fd);
}

int RefuseToStart(const InstanceLock& lock) {
    std::fprintf(stderr, "DFUpdate_corvane: %s\n", lock.Error().c_str());
    return kAlreadyRunningExit;
}

InstanceLock::~InstanceLock() = default;

}  // namespace velmar

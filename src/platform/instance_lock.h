#pragma once
// One updater at a time for a user: the window and the console take the same
// lock, a file in the private runtime folder locked with flock(). The kernel
// lets go of it when the process ends however it ends, so no stale lock can
// keep the next start from running.
#include <string>

#include "platform/unique_fd.h"

namespace velmar {

// The lock file's name inside the private runtime folder.
inline constexpr char kInstanceLockName[] = "velmar210-updater.lock";

class InstanceLock {
public:
    // Tries to take the lock; Held() tells whether it was taken.
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool Held() const { return fd_.get() >= 0; }
    // Why the lock is not held: another updater runs, or the file's error.
    const std::string& Error() const { return error_; }

private:
    UniqueFd fd_;
    std::string error_;
};

// What a second updater says before it exits with kAlreadyRunningExit.
inline constexpr char kAlreadyRunningText[] = "The Velmar210 updater is already running.";
inline constexpr int kAlreadyRunningExit = 1;  // a failure, like every refusal

// For a program's main: says on standard error why `lock` is not held and
// gives the exit code.
int RefuseToStart(const InstanceLock& lock);

}  // namespace velmar

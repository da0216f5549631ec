#pragma once
// Owns a file descriptor: closed when it goes out of scope.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmar {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.Release();
        }
        return *this;
    }

    int get() const { return fd_; }
    // Hands the descriptor over; this object no longer closes it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes now and reports a failed close (a write that did not reach the disk).
    int Close() { return ::close(Release()) == 0 ? 0 : errno; }

private:
    int fd_ = -1;
};

}  // namespace velmar

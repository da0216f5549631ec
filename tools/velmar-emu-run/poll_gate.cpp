#include "poll_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmar::emurun {
namespace {

std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

PollGate::PollGate(std::string nodePath) : path_(std::move(nodePath)) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw SystemError("cannot remove", path_);
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw SystemError("cannot make a FIFO at", path_);
    // Reading and writing end in one: opening never blocks, and the FIFO
    // stays open for clients whatever they do.
    fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd_.get() < 0)
        throw SystemError("cannot open", path_);
    // One page is the smallest pipe; a smaller buffer makes filling and draining cheap.
    ::fcntl(fd_.get(), F_SETPIPE_SZ, 4096);
    open_ = true;
    Close();
}

PollGate::~PollGate() = default;

void PollGate::Open() {
    if (open_)
        return;
    char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    open_ = true;
}

void PollGate::Close() {
    if (!open_)
        return;
    static const char kFill[4096] = {};
    while (::write(fd_.get(), kFill, sizeof kFill) > 0) {
    }
    // A page that is only partly full still counts as room: top it up byte by byte.
    while (::write(fd_.get(), kFill, 1) > 0) {
    }
    open_ = false;
}

}  // namespace velmar::emurun

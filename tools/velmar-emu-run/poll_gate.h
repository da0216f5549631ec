#pragma once
// Makes poll() on an emulated device node behave like usbfs: writable only
// while a completed URB waits to be reaped.
//
// The node is replaced by a FIFO that the gate keeps full. A full FIFO is not
// writable, so a libusb event thread sleeps in poll(); draining it wakes the
// thread, which then reaps. Without this, the node is a plain file that poll()
// always reports writable, and libusb's event thread spins a core.
#include <string>

#include "platform/unique_fd.h"

namespace velmar::emurun {

class PollGate {
public:
    // Makes a FIFO at `nodePath` (a path of the testbed, in place of any file
    // there) and fills it. Throws std::runtime_error with the reason when that
    // fails.
    explicit PollGate(std::string nodePath);
    ~PollGate();
    PollGate(const PollGate&) = delete;
    PollGate& operator=(const PollGate&) = delete;

    // Wakes pollers: the node reads as writable until Close().
    void Open();
    // Puts pollers back to sleep.
    void Close();
    bool IsOpen() const { return open_; }

private:
    std::string path_;
    UniqueFd fd_;
    bool open_ = false;
};

}  // namespace velmar::emurun

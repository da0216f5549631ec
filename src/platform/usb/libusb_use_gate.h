#pragma once
// Keeps libusb_close apart from every other call into libusb.
//
// libusb 1.0.26 aborts the process (an assertion on a mutex it destroys) when
// a handle of a device that has gone is closed while another thread of ours
// is inside libusb: handling events, reading strings, or sending a request.
// Every call of ours into libusb therefore enters the gate as a user, and a
// handle is closed only once no other thread is inside: a close waits for the
// users there to leave, and new users of other threads wait until it is done.
// A thread that is itself a user may close (discovery closes the handle it
// read strings through); only one such thread may do so at a time, which
// holds as long as discovery is the only one closing inside a use.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace velmar {

class LibusbUseGate {
public:
    // One call (or a few) into libusb; waits while a close is under way.
    class Use {
    public:
        explicit Use(LibusbUseGate& gate);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        LibusbUseGate& gate_;
    };

    // `interrupt` wakes a user that waits inside libusb for events, so that a
    // close need not wait for its time-out.
    explicit LibusbUseGate(std::function<void()> interrupt = {});

    // Runs `close` once no other thread is inside libusb.
    void Exclusive(const std::function<void()>& close);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t users_ = 0;
    bool closing_ = false;
    std::function<void()> interrupt_;
};

}  // namespace velmar

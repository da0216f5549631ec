#pragma once
// Keeps a failed update in sight. After a failure the worker goes back to
// waiting for a device at once, and when the failure was the device being
// unplugged, "Connect the Velmar210." replaced "Update Failed." before anyone
// could read it, over a progress bar still in the red error colours. The view
// asks this notice what to draw instead: the failure above the request to
// connect, until the next device starts, with the waiting bar in its usual
// colours.
#include <string>

namespace velmar {

class FailureNotice {
public:
    // `failures`: how many updates had failed when the view was made.
    explicit FailureNotice(unsigned failures) : failures_(failures) {}

    struct Shown {
        std::string status;     // the status text to draw
        bool leaveErrorColors;  // the bar goes back to its usual colours now
    };
    // The view's status text, given how many updates have failed so far, the
    // worker's status text and the current language's texts for a failure
    // (string 112) and for waiting (string 105).
    Shown Observe(unsigned failures, const std::string& status, const std::string& failedText,
                  const std::string& connectText);

private:
    unsigned failures_;
    bool holding_ = false;      // a failure waits to be seen through
    bool barRestored_ = false;  // its wait has given the bar its colours back
};

}  // namespace velmar

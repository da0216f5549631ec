#pragma once
// When the window system goes away (an X server that ends, a remote session
// that drops, a Wayland compositor that dies) Qt ends the process on the spot,
// right after a warning that says so: with an update running the device would
// be left mid-request, and at X11's exit() the process can hang for good. The
// guard takes that moment over: it stops the update as a stop from the window
// does, waits a bounded time for it to end, then ends the process itself.
#include <chrono>
#include <functional>
#include <string>

namespace velmar {

// The exit status of a window whose display went away.
inline constexpr int kDisplayLossExit = 1;

// How long the end waits for the update to stop. A request under way ends at
// its USB time-out (5 s), and the stop of an operation may send one more.
inline constexpr std::chrono::milliseconds kDisplayLossStopBound{12000};

// What the guard does with the update when the display goes away. Each runs at
// most once; none of them may need the window's thread, which may be the one
// that noticed the loss and is held until the end.
struct DisplayLossEnd {
    // Asks the update to stop and returns at once; any thread.
    std::function<void()> requestStop;
    // Waits until the worker and any running DFU operation have ended (the
    // update log's line written, the working files removed); any thread.
    std::function<void()> waitForStop;
    // When the stop did not end in time, or could not be waited for: removes
    // what can safely be removed and says in a few words what state the
    // device may be in.
    std::function<std::string()> abandon;
};

class DisplayLossGuard {
public:
    // Waits at most DisplayLossStopBound() for the stop. Only one guard may
    // exist at a time.
    explicit DisplayLossGuard(DisplayLossEnd end);
    // Disarms: an exit after this is the program's own. Once the end of a
    // lost display has begun, it does not return: that end ends the process.
    ~DisplayLossGuard();
    DisplayLossGuard(const DisplayLossGuard&) = delete;
    DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;
};

// True for the warning with which Qt says that its display connection broke.
bool IsDisplayLossMessage(const char* message);

// The stop bound of the guards made from now on (kDisplayLossStopBound until
// changed); tests shorten it.
void SetDisplayLossStopBound(std::chrono::milliseconds bound);
std::chrono::milliseconds DisplayLossStopBound();

}  // namespace velmar

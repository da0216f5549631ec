#pragma once
// When the window system goes away (an X server that ends, a remote session
// that drops, a Wayland compositor that dies) Qt ends the process on the spot,
// right after a warning that says so: with an update running the device would
// be left mid-request, and at X11's exit() the process can hang for good. The
// guard takes that moment over: it stops the update as a signal would, then
// ends the process itself.
#include <functional>

class QObject;

namespace velmar {

// The exit status of a window whose display went away.
inline constexpr int kDisplayLostExit = 1;

class DisplayLossGuard {
public:
    // `stop` ends the update safely on the thread of `window` (the window's
    // thread); it runs at most once. Where the loss is noticed on another
    // thread, `stop` is handed to the window's thread and waited for a few
    // seconds; if that thread does not run it, `stopFromAnyThread` asks for the
    // stop instead. Only one guard may exist at a time.
    DisplayLossGuard(QObject& window, std::function<void()> stop,
                     std::function<void()> stopFromAnyThread);
    // Disarms: an exit after this is the program's own.
    ~DisplayLossGuard();
    DisplayLossGuard(const DisplayLossGuard&) = delete;
    DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;
};

// True for the warning with which Qt says that its display connection broke.
bool IsDisplayLossMessage(const char* message);

}  // namespace velmar

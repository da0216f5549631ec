#pragma once
// How the emulated device's node treats a command's requests (no Qt here: the
// bus code includes GLib, whose headers clash with Qt's keywords).
#include <chrono>

namespace velmar::emurun {

// How the device's node treats the command's requests.
struct NodeOptions {
    // The node's mode is 0000: opening it fails (unless the command runs as root),
    // as for a user without the access rule.
    bool noAccess = false;
    // String descriptors are answered this much later (0: at once).
    std::chrono::milliseconds slowStrings{0};
    // GETSTATUS is answered this much later (0: at once).
    std::chrono::milliseconds lateStatus{0};
};

}  // namespace velmar::emurun

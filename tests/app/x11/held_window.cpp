/*
 * Runs the window updater against an emulated device and holds its third data block. The emulation
 * is set up first, then a wrapper takes the current backend's place, so requests meet the hold
 * condition. The updater's status becomes the result.
 */
#include "held_window.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/display_loss.h"
#include "app/window_updater.h"
#include "devicelink/gpsl.h"
#include "held_requests.h"
#include "platform/usb/emulated/emulation.h"
#include "support/test_support.h"

namespace velmar::test {

int RunHeldWindow(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "%s: MEMORY_FILE MARKER_FILE STOP_BOUND_MS STOP_RELEASES\n",
                     kHeldWindowArgument);
        return 2;
    }
    const std::string marker = argv[3];
    SetDisplayLossStopBound(std::chrono::milliseconds(std::stoll(argv[4])));
    const bool stopReleases = std::string(argv[5]) == "1";
    // The program folder's database, key and configuration.
    ResetGpsl(VELMAR_DIST_DIR "/DFUpdate_corvane");
    Velmar210Config config;
    config.memoryFile = argv[2];
    EmulationSession emulation(config);
    HeldRequests held(CurrentUsbBackend());
    UsbBackend* const previous = SetUsbBackend(&held);
    held.HoldAt(
        "writing",
        [blocks = 0, marker](const DfuRequestSeen& request) mutable {
            // Other requests don't count, and a fourth block makes 4, so the hold and the marker
            // happen once.
            if (!request.IsDataBlock(DfuRequest::Dnload) || ++blocks != 3)
                return false;
            WriteText(marker, "held");
            return true;
        },
        stopReleases);
    char* const program[] = {argv[0], nullptr};
    int programArgc = 1;
    const int status = RunWindowUpdater(programArgc, const_cast<char**>(program), std::nullopt);
    // held is a local, so the earlier backend must be back before it is destroyed.
    SetUsbBackend(previous);
    return status;
}

}  // namespace velmar::test

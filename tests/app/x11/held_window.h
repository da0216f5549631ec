#pragma once
// The updater's window as a process of this test program's own: on the
// emulated device, with the update held at the package's third block, so that
// a test can end the display at a known request of a real update.
namespace velmar::test {

// The first argument that makes this program the held window.
inline constexpr const char* kHeldWindowArgument = "--held-window";

// The held window's main: PROGRAM --held-window MEMORY_FILE MARKER_FILE
// STOP_BOUND_MS STOP_RELEASES. MARKER_FILE is made once the request is held;
// with STOP_RELEASES 0 the stop does not let it go (a device that does not
// answer).
int RunHeldWindow(int argc, char** argv);

}  // namespace velmar::test

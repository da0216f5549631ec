// A command for velmar-emu-run that watches device discovery while its parent,
// the launcher, plugs the device in and out (SIGUSR2 and SIGUSR1). It prints
// what discovery saw at each step and fails when a step is not seen in time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "devicelink/gpsl.h"

namespace {

// Asks discovery until it reports `present`, for at most ten seconds.
bool Sees(CGPSL& gpsl, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (gpsl.FindDevice("Velmar210") == present)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main() {
    CGPSL gpsl("/nonexistent/probe");
    const pid_t launcher = ::getppid();
    const struct {
        int signal;  // 0: none, just look
        bool present;
        const char* seen;
    } steps[] = {{0, false, "absent"},
                 {SIGUSR2, true, "plugged"},
                 {SIGUSR1, false, "unplugged"},
                 {SIGUSR2, true, "plugged again"}};
    for (const auto& step : steps) {
        if (step.signal)
            ::kill(launcher, step.signal);
        if (!Sees(gpsl, step.present)) {
            std::printf("not %s in time\n", step.seen);
            return 1;
        }
        std::printf("%s %s\n", step.seen, step.present ? gpsl.m_devicePath.c_str() : "");
        std::fflush(stdout);
    }
    return 0;
}

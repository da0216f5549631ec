// velmar-emu-run: runs a program with emulated Velmar210s visible to libusb.
#include <QString>

#include <csignal>
#include <cstdio>
#include <exception>

#include "child_process.h"
#include "cli/command_line.h"
#include "device_options.h"
#include "launch.h"

namespace {

// The launcher's own failure, as programs that run a command report it.
constexpr int kLaunchFailed = 125;

}  // namespace

// Sets up what must precede the launch, then leaves parsing to RunProgram, which is given the
// handler below. Whatever RunProgram returns becomes the exit status.
int main(int argc, char** argv) {
    // The plug signals wait, blocked, until the session handles them: one
    // that comes before (or after) it is neither lost nor the launcher's end.
    velmar::emurun::HoldPlugSignals();
    std::string preloadError;
    // A failure is kept as text instead of ending the program here. The handler reports it once
    // the options are parsed, so a run that never reaches the handler does not print it.
    velmar::emurun::EnsurePreloaded(argv, &preloadError);
    const velmar::cli::Program program{
        "velmar-emu-run",
        "Runs COMMAND with an emulated Velmar210 plugged in where libusb looks for USB devices\n"
        "(a umockdev testbed), and exits with the command's exit status.\n"
        "SIGUSR1 unplugs the devices and SIGUSR2 plugs them in again; one that comes before the\n"
        "command starts takes effect then, one after it ended is ignored.",
        {},
        false,
        {},
        "The exit status is that of COMMAND, unless the launcher itself fails (125) or its\n"
        "command line is wrong (2).",
        true,
        "  125  the launcher itself failed (the emulated device could not be set up)"};
    // The handler captures by reference, so preloadError must outlive every call to it. Both are
    // locals of main, and RunProgram is called before main returns.
    velmar::cli::Command launch{{},
                                {},
                                "-- COMMAND [ARGUMENT]...",
                                {},
                                velmar::emurun::LaunchOptionList(),
                                [&](velmar::cli::Invocation& invocation) {
                                    const velmar::emurun::LaunchOptions options =
                                        velmar::emurun::ParseLaunchOptions(invocation);
                                    // Empty text means the preload step reported no error.
                                    // Otherwise Launch is not tried and the status is 125.
                                    if (!preloadError.empty()) {
                                        std::fprintf(stderr, "velmar-emu-run: %s\n",
                                                     preloadError.c_str());
                                        return kLaunchFailed;
                                    }
                                    // Only Launch is inside the try: an exception from parsing the
                                    // options passes through to the caller and is not turned into
                                    // 125 here.
                                    try {
                                        // The command's status is passed on unchanged, so a
                                        // command that itself exits with 125 differs from a
                                        // launcher failure only by the message on standard error.
                                        return velmar::emurun::Launch(options);
                                    } catch (const std::exception& e) {
                                        std::fprintf(stderr, "velmar-emu-run: %s\n", e.what());
                                        return kLaunchFailed;
                                    }
                                }};
    launch.argumentsEndOptions = true;
    return velmar::cli::RunProgram(program, launch, argc, argv);
}

#pragma once
// Starting the command under the testbed: its environment (the umockdev
// preload library), and its exit status as the launcher's.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmar::emurun {

inline constexpr std::string_view kPreloadLibrary = "libumockdev-preload.so.0";

// `environment` with the preload library appended to LD_PRELOAD. Libraries
// already listed stay in front: AddressSanitizer's runtime must come first.
// Programs built with AddressSanitizer refuse to start when their runtime is
// not first in the list, so ASAN_OPTIONS gains verify_asan_link_order=0
// unless it already says otherwise; other programs ignore it.
std::vector<std::string> CommandEnvironment(const std::vector<std::string>& environment);

// The environment of this process as "NAME=value" strings.
std::vector<std::string> CurrentEnvironment();

// Starts `command` (searched in PATH) with `environment`. The child is
// killed if the launcher dies first, so that no process is left behind,
// whatever signals the launcher catches already.
// Throws std::runtime_error when the program cannot be found or started.
pid_t StartCommand(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment);

// umockdev's uevents reach clients only when the process that sends them runs
// under the preload library too. Re-executes this program with
// CommandEnvironment() unless the library is already loaded; returns only
// when it is (or when re-executing failed, with the reason in *error).
void EnsurePreloaded(char** argv, std::string* error);

// SIGUSR1 and SIGUSR2 (unplug, plug) blocked: from the launcher's first
// instant until the session's handlers take them (ReleasePlugSignals), and
// again once its command has ended, so that none ends the launcher. A signal
// that comes while they are blocked waits for its handler. The command
// starts with nothing blocked.
void HoldPlugSignals();
void ReleasePlugSignals();

// The shell's convention: the exit code, or 128 + the signal that ended it.
int ExitStatus(int waitStatus);

}  // namespace velmar::emurun

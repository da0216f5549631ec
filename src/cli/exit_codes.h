#pragma once
// The exit status of every program, the same for the same kind of outcome.
namespace velmar::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;   // the command ran and failed
inline constexpr int kExitUsage = 2;     // the command line was wrong
inline constexpr int kExitNoDevice = 3;  // the updater's --timeout passed before a device came
// The updater's --timeout passed while a DFU device was connected that could
// not be updated (no permission, busy, no answer, no Velmar210).
inline constexpr int kExitDeviceUnusable = 4;
// The updater's camera database cannot be used (found at start, before any device).
inline constexpr int kExitDatabaseUnusable = 5;
inline constexpr int kExitInterrupted = 130;  // ended by Ctrl-C or a termination request

}  // namespace velmar::cli

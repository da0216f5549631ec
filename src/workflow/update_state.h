#pragma once
// The update worker's states, in a word shared with the user-interface thread.
#include <atomic>
#include <cstdint>
#include <string_view>

enum UpdateState : std::uint32_t {
    Reset,
    Connect,
    Package,
    Program,
    Complete,
    Failed,
    WaitRemoval
};

// The state the worker is in or goes to next. The timer handler stores Complete
// when an upgrade ends; closing the view stores WaitRemoval.
extern std::atomic<UpdateState> g_updateState;

// The view's timers, shared by the worker (which starts 1 to 5) and the timer
// handler.
namespace velmar {
inline constexpr int kPollTimer = 0;         // the view's own: polls the running operation
inline constexpr int kDeviceTimer = 1;       // waits for a device
inline constexpr int kAnimationTimer = 2;    // animates the percentage while packaging
inline constexpr int kYieldTimer = 3;        // lets the user-interface thread run once
inline constexpr int kRemovalTimer = 4;      // waits for the device to go
inline constexpr int kDownloadingTimer = 5;  // shows "Downloading data" once
inline constexpr int kTimerCount = 6;

inline constexpr unsigned kPollPeriodMs = 100;
inline constexpr unsigned kDevicePeriodMs = 500;
inline constexpr unsigned kAnimationPeriodMs = 80;
inline constexpr unsigned kYieldPeriodMs = 5;
inline constexpr unsigned kRemovalPeriodMs = 500;
inline constexpr unsigned kDownloadingPeriodMs = 5000;

// Numbers of the status texts in the string table.
inline constexpr unsigned kStringConnect = 105;
inline constexpr unsigned kStringPleaseWait = 106;
inline constexpr unsigned kStringReconnect = 109;
inline constexpr unsigned kStringDownloading = 110;
inline constexpr unsigned kStringComplete = 111;
inline constexpr unsigned kStringFailed = 112;
inline constexpr unsigned kStringDatabaseError = 113;
inline constexpr unsigned kStringErrorCaption = 114;
// A DFU device is present but this user may not open it: what to do when the
// program is installed (the installed rule's path in place of %s) and when it
// runs from a program folder (the shipped rule's path).
inline constexpr unsigned kStringNoAccessInstalled = 115;
inline constexpr unsigned kStringNoAccessPortable = 116;
inline constexpr unsigned kStringAppTitle = 57344;
inline constexpr unsigned kStringForeignDevice = 160;
inline constexpr unsigned kStringIncomplete = 161;
inline constexpr unsigned kStringErasing = 162;
inline constexpr unsigned kStringProgramming = 163;
inline constexpr unsigned kStringVerifying = 164;
inline constexpr unsigned kStringAlreadyRunning = 165;
inline constexpr unsigned kStringConfirmClose = 166;
// A DFU device is connected whose strings (and so whether it is a Velmar210)
// are still being read.
inline constexpr unsigned kStringIdentifying = 175;
// Another program holds the Velmar210 for the moment: its claim is tried
// again. A failure that left the device as it was: it still holds its database.
inline constexpr unsigned kStringHeldByAnother = 176;
inline constexpr unsigned kStringUnchanged = 177;
// The camera database judged at start: it cannot be used (then the file and
// the reason, then what to do: reinstall the shipped one, or check the file
// given with --database); a malformed last line left out (%s: the line); the
// database in use (%s: file, date and cameras).
inline constexpr unsigned kStringDatabaseUnusable = 180;
inline constexpr unsigned kStringDatabaseReinstall = 181;
inline constexpr unsigned kStringDatabaseOtherCopy = 182;
inline constexpr unsigned kStringDatabaseLineLeftOut = 183;
inline constexpr unsigned kStringDatabaseInUse = 184;
// The database has no manifest that proves it whole: it is used all the same.
inline constexpr unsigned kStringDatabaseUnproven = 196;

// The device name the discovery is asked for.
inline constexpr std::string_view kDeviceName = "Velmar210";
}  // namespace velmar

#pragma once
// The result of each device's update, for the front ends: which device it
// belongs to and how many connected devices still wait for theirs. With
// several Velmar210s connected the next update starts at once, so the
// status text alone cannot say which device a result was for.
#include <string>
#include <vector>

namespace velmar {

struct DeviceResult {
    unsigned number = 0;  // counts the results of this run (0: none yet)
    bool completed = false;
    unsigned waiting = 0;  // connected Velmar210s that still wait for their update
    // "Velmar210 12345678: Download complete." and, when some wait, a second
    // line that says how many.
    std::string text;
};

// Numbers of the texts in the string table.
inline constexpr unsigned kStringDeviceResult = 185;  // "Velmar210 %s: %s"
inline constexpr unsigned kStringOneWaits = 186;
inline constexpr unsigned kStringSeveralWait = 187;  // %s: how many

// The result text for the device with `serial` (printable already), whose
// update ended with `status` (its first line is used), `waiting` others
// waiting; from the current resource module.
std::string DeviceResultText(const std::string& serial, const std::string& status,
                             unsigned waiting);

// Kept for the front ends by the worker, read by any thread.
void PublishDeviceResult(bool completed, unsigned waiting, std::string text);
DeviceResult LastDeviceResult();

// The devices (their serial numbers, as far as known) that another program
// kept holding until their plug-in ended without an update, in order: the
// console names them and ends with its status for a device that cannot be
// updated. Noted by the worker, read by any thread; a new worker forgets them.
void NoteHeldByAnother(std::string serial);
std::vector<std::string> HeldByAnother();
void ForgetHeldByAnother();

}  // namespace velmar

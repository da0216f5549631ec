/*
 * Words the result of a device's update and keeps two stores shared between threads, each under
 * its own mutex: the latest result and the serials of devices held by another program. Readers get
 * copies, so they use them without holding a lock.
 */
#include "workflow/device_results.h"

#include <mutex>

#include "platform/resource_module.h"

namespace velmar {
namespace {

std::mutex g_mutex;
DeviceResult g_last;

}  // namespace

std::string DeviceResultText(const std::string& serial, const std::string& status,
                             unsigned waiting) {
    // Without a line break find gives npos, and substr then keeps the whole status.
    const std::string result = status.substr(0, status.find('\n'));
    std::string text =
        FilledResourceString(kStringDeviceResult, "Velmar210 %s: %s",
                             {serial.empty() ? std::string_view("?") : serial, result});
    if (waiting == 1)
        text +=
            "\n" + FilledResourceString(kStringOneWaits,
                                        "One more connected Velmar210 waits for its update.", {});
    else if (waiting > 1)
        text += "\n" + FilledResourceString(kStringSeveralWait,
                                            "%s more connected Velmar210s wait for their update.",
                                            {std::to_string(waiting)});
    return text;
}

void PublishDeviceResult(bool completed, unsigned waiting, std::string text) {
    std::lock_guard lock(g_mutex);
    // The old number is read and replaced under one lock, so each result gets a number of its own
    // and a reader can tell a new result from an equal earlier one.
    g_last = {g_last.number + 1, completed, waiting, std::move(text)};
}

DeviceResult LastDeviceResult() {
    std::lock_guard lock(g_mutex);
    return g_last;
}

}  // namespace velmar

namespace velmar {
namespace {
std::mutex g_heldMutex;
std::vector<std::string> g_held;
}  // namespace

void NoteHeldByAnother(std::string serial) {
    std::lock_guard lock(g_heldMutex);
    g_held.push_back(std::move(serial));
}

std::vector<std::string> HeldByAnother() {
    std::lock_guard lock(g_heldMutex);
    return g_held;
}

void ForgetHeldByAnother() {
    std::lock_guard lock(g_heldMutex);
    g_held.clear();
}

}  // namespace velmar

/*
 * Gathers device results until one arrives with no device left waiting, then words the whole batch
 * as one text in the current language and starts over empty.
 */
#include "app/batch_summary.h"

#include <algorithm>

#include "platform/resource_module.h"

namespace velmar {

std::string BatchSummary::Add(const std::string& serial, bool completed, unsigned waiting) {
    batch_.emplace_back(serial.empty() ? "?" : serial, completed);
    if (waiting > 0)
        return {};
    // Emptied before the size check, so a device updated alone leaves nothing behind. With waiting
    // counts 2, 1, 0 the third call reports on three devices.
    const std::vector<std::pair<std::string, bool>> batch = std::move(batch_);
    batch_.clear();
    if (batch.size() < 2)
        return {};
    const auto updated =
        std::count_if(batch.begin(), batch.end(), [](const auto& result) { return result.second; });
    std::string text =
        FilledResourceString(kStringBatchUpdated, "%s of %s Velmar210s updated.",
                             {std::to_string(updated), std::to_string(batch.size())});
    std::string failed;
    for (const auto& [device, done] : batch)
        if (!done)
            failed += (failed.empty() ? "" : ", ") + device;
    if (!failed.empty())
        text += " " + FilledResourceString(kStringBatchFailed, "Not updated: %s.", {failed});
    return text;
}

}  // namespace velmar

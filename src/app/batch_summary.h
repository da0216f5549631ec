#pragma once
// The end of several devices updated one after the other: how many of them
// were updated, and which serials were not. A batch is the results that came
// while others still waited, up to the first after which none waits; one
// device alone has its result and needs no summary.
#include <string>
#include <utility>
#include <vector>

namespace velmar {

inline constexpr unsigned kStringBatchUpdated = 189;  // "%s of %s Velmar210s updated."
inline constexpr unsigned kStringBatchFailed = 190;   // "Not updated: %s."

class BatchSummary {
public:
    // Takes one device's result (`serial` printable; `waiting`: connected
    // devices that still wait after it); answers the summary, in the current
    // language, when it ended a batch of several, else the empty text.
    std::string Add(const std::string& serial, bool completed, unsigned waiting);

private:
    std::vector<std::pair<std::string, bool>> batch_;  // serial, completed
};

}  // namespace velmar

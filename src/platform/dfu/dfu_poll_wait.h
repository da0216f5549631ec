#pragma once
// The waits a DFU operation makes when the device asks for time (bwPollTimeout).
// They go through one replaceable sleeper, so that tests run on virtual time and
// a stopped operation never sleeps on.
#include <chrono>
#include <functional>
#include <stop_token>

namespace velmar {

// Waits `duration` or until `stop` is requested; returns false when stopped.
using DfuPollSleeper =
    std::function<bool(std::chrono::milliseconds duration, std::stop_token stop)>;

// Installs a sleeper for every operation; an empty function restores the real one.
void SetDfuPollSleeper(DfuPollSleeper sleeper);

// Waits through the current sleeper. A zero duration returns at once.
bool DfuPollWait(std::chrono::milliseconds duration, std::stop_token stop);

// The time the busy limits are measured on: the steady clock, or a test's
// virtual clock that its sleeper advances.
using DfuPollClock = std::function<std::chrono::milliseconds()>;
// Installs a clock for every operation; an empty function restores the real one.
void SetDfuPollClock(DfuPollClock clock);
std::chrono::milliseconds DfuPollNow();

}  // namespace velmar

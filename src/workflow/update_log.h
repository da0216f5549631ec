#pragma once
// The update log: one line for every update, so that a user whose update
// failed has something to send to support. It holds the time, the device's
// serial number and model, each step with its duration, the result and the
// precise cause of a failure; never the key or the database's contents.
//
// The worker writes it itself (no port): the record is the same whichever
// front end runs the update, and neither front end has anything to add.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// The log is kept below this size: a longer one becomes updates.log.1 (the one
// before is dropped) and a new one starts.
inline constexpr std::uint64_t kUpdateLogMaxBytes = 256 * 1024;

// $XDG_STATE_HOME/velmar210/updates.log, else ~/.local/state/velmar210/updates.log;
// empty when neither folder is known.
std::string UpdateLogPath();

// Appends `line` and a newline to the log at `path`, making its folders
// (owner-only) when needed and rotating it first when it has grown past
// `maxBytes`. Returns false when the log cannot be written; never throws: an
// update does not fail for its log.
bool AppendUpdateLog(const std::string& path, std::string_view line,
                     std::uint64_t maxBytes = kUpdateLogMaxBytes);

// One update on its way: steps are timed as they start and end.
class UpdateRecord {
public:
    using Clock = std::chrono::steady_clock;

    // A device was found: a new record starts (an unfinished one is dropped).
    void Begin();
    bool Active() const { return active_; }
    void SetDevice(std::string serial, std::string model);
    // What the device's date block held before the update: the date of its
    // database, or "none" when it held no complete database.
    void SetPreviousDatabase(std::string date);
    // What the update passed over without failing (a trailer line).
    void SetNotice(std::string notice);
    // Ends the running step, if any, and starts `step`.
    void Step(std::string_view step);
    // The first cause given is kept: it is where the update went wrong.
    void SetCause(std::string_view cause);
    // The record as one line; `result` is "complete", "failed" or "stopped".
    std::string Line(std::string_view result) const;
    // Ends the running step and appends the line to the log at `path`.
    void Finish(std::string_view result, const std::string& path);

private:
    void EndStep();

    bool active_ = false;
    std::string started_;  // UTC, ISO 8601
    std::string serial_;
    std::string model_;
    std::string previous_;
    std::string notice_;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> steps_;
    std::string running_;
    Clock::time_point runningSince_{};
    std::string cause_;
};

}  // namespace velmar

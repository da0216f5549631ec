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
// `maxBytes`. Returns false when the log cannot be written, nor rotated when
// it must be; never throws: an update does not fail for its log.
bool AppendUpdateLog(const std::string& path, std::string_view line,
                     std::uint64_t maxBytes = kUpdateLogMaxBytes);
// As above; on failure `why` says what went wrong ("/x/updates.log: Permission denied").
bool AppendUpdateLog(const std::string& path, std::string_view line, std::uint64_t maxBytes,
                     std::string& why);

// What became of the records, for the front ends: they name the log only when
// the last record went into it, and tell the user once that it cannot be
// written. Any thread.
//
// The log the last finished record was written to; empty when it could not be
// written (or no record has been finished yet).
std::string WrittenUpdateLog();
// Why the last record could not be written ("PATH: reason"), once for each
// record that failed; empty otherwise.
std::string TakeUpdateLogProblem();
// The cause the last finished record holds (empty for a good update): the
// front ends end a failure with the same words as the log.
std::string LastRecordedCause();

// The device of the latest update, for the front ends to show: `generation`
// counts the devices whose identity was read in this run (0: none yet); the
// texts are printable (PrintableText).
struct FoundDevice {
    unsigned generation = 0;
    std::string serial;
    std::string model;
};
FoundDevice LastFoundDevice();

// One update on its way: steps are timed as they start and end.
class UpdateRecord {
public:
    using Clock = std::chrono::steady_clock;

    // A device was found: a new record starts (an unfinished one is dropped).
    void Begin();
    bool Active() const { return active_; }
    // The device's identity was read: kept in the record and, for an update
    // under way, shown by the front ends (LastFoundDevice).
    void SetDevice(std::string serial, std::string model);
    // What the device's date block held before the update: the date of its
    // database, or "none" when it held no complete database.
    void SetPreviousDatabase(std::string date);
    // What the update passed over without failing (a trailer line).
    void SetNotice(std::string notice);
    // Which camera database the update uses: "FILE (DATE, N cameras)".
    void SetDatabase(std::string database);
    // Ends the running step, if any, and starts `step`. A step that runs
    // again (after the device was reconnected) keeps one field, its times
    // added; each "reconnect" step is counted in the line's reconnects=.
    void Step(std::string_view step);
    // The first cause given is kept: it is where the update went wrong.
    void SetCause(std::string_view cause);
    // The record as one line; `result` is "complete", "failed" or "stopped".
    std::string Line(std::string_view result) const;
    // Ends the running step and appends the line to the log at `path`; what
    // became of it is kept for WrittenUpdateLog and TakeUpdateLogProblem.
    // Returns true when the line was written.
    bool Finish(std::string_view result, const std::string& path);

private:
    void EndStep();

    bool active_ = false;
    std::string started_;  // UTC, ISO 8601
    std::string serial_;
    std::string model_;
    std::string previous_;
    std::string notice_;
    std::string database_;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> steps_;
    std::string running_;
    Clock::time_point runningSince_{};
    unsigned reconnects_ = 0;
    std::string cause_;
};

}  // namespace velmar

#include "workflow/update_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/environment.h"
#include "platform/printable_text.h"
#include "platform/unique_fd.h"

namespace velmar {
namespace {

constexpr std::string_view kLogFolder = "velmar210";
constexpr std::string_view kLogName = "updates.log";
// A cause is a sentence or a short report; anything longer is cut.
constexpr std::size_t kMaxFieldBytes = 2000;

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A value in double quotes, with what could break the line escaped.
std::string Quoted(std::string_view text, bool fromDevice = false) {
    std::string out = "\"";
    for (const char c : text.substr(0, kMaxFieldBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F || (fromDevice && byte >= 0x80)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Opens the log's own folder, making it (owner-only) when it is missing. The
// folders above it are made as usual; the log's folder itself must be a real
// folder of this user: a link there is not followed, and nothing's mode is
// changed.
// Returns its descriptor, or -1 with the reason in `why`.
int OpenLogFolder(const std::filesystem::path& folder, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = folder.string() + ": " + std::strerror(errno);
        return -1;
    }
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        why = folder.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        why = folder.string() + ": not a folder of this user";
        return -1;
    }
    return fd.Release();
}

std::string ErrnoText(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The outcome of the last record, shared by the worker and the front ends.
struct LogOutcome {
    std::mutex mutex;
    std::string written;  // where the last record went; empty when it failed
    std::string problem;  // why the last record failed, until it is taken
    std::string cause;    // the last record's
};

LogOutcome& Outcome() {
    static LogOutcome outcome;
    return outcome;
}

struct FoundDevices {
    std::mutex mutex;
    FoundDevice last;
};

FoundDevices& Found() {
    static FoundDevices found;
    return found;
}

void KeepOutcome(bool written, const std::string& path, const std::string& why,
                 const std::string& cause) {
    LogOutcome& outcome = Outcome();
    std::lock_guard lock(outcome.mutex);
    outcome.written = written ? path : std::string();
    outcome.cause = cause;
    outcome.problem = written ? std::string() : why;
}

}  // namespace

std::string UpdateLogPath() {
    std::filesystem::path base;
    if (const auto state = EnvironmentValue("XDG_STATE_HOME"); state && state->starts_with('/'))
        base = *state;
    else if (const auto home = EnvironmentValue("HOME"); home && !home->empty())
        base = std::filesystem::path(*home) / ".local" / "state";
    else
        return {};
    return (base / kLogFolder / kLogName).string();
}

bool AppendUpdateLog(const std::string& path, std::string_view line, std::uint64_t maxBytes) {
    std::string why;
    return AppendUpdateLog(path, line, maxBytes, why);
}

bool AppendUpdateLog(const std::string& path, std::string_view line, std::uint64_t maxBytes,
                     std::string& why) {
    if (path.empty()) {
        why = "neither XDG_STATE_HOME nor HOME names a folder for it";
        return false;
    }
    const std::filesystem::path file(path);
    const UniqueFd folder(OpenLogFolder(file.parent_path(), why));
    if (folder.get() < 0)
        return false;
    const std::string name = file.filename().string();
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = path + ": not a regular file";
            return false;  // a link or anything else: not ours to write through
        }
        // A log that cannot be rotated is not written past its bound: it
        // would grow without limit. The reason is told as any other.
        const std::string older = name + ".1";
        if (static_cast<std::uint64_t>(st.st_size) + line.size() + 1 > maxBytes &&
            ::renameat(folder.get(), name.c_str(), folder.get(), older.c_str()) != 0) {
            why = path + ": cannot be moved to " + older +
                  " to keep it small: " + std::strerror(errno);
            return false;
        }
    }
    // Non-blocking, so that a FIFO put there meanwhile cannot hold the update.
    UniqueFd fd(::openat(folder.get(), name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0600));
    if (fd.get() < 0) {
        why = ErrnoText(path, errno);
        return false;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file";
        return false;
    }
    std::string whole(line);
    whole += '\n';
    // One write of a whole line: records of two programs never interleave.
    const ssize_t wrote = ::write(fd.get(), whole.data(), whole.size());
    const int writeError = errno;
    const int closeError = fd.Close();
    if (wrote != static_cast<ssize_t>(whole.size())) {
        why = ErrnoText(path, wrote < 0 ? writeError : ENOSPC);
        return false;
    }
    if (closeError != 0) {
        why = ErrnoText(path, closeError);
        return false;
    }
    return true;
}

std::string WrittenUpdateLog() {
    LogOutcome& outcome = Outcome();
    std::lock_guard lock(outcome.mutex);
    return outcome.written;
}

std::string TakeUpdateLogProblem() {
    LogOutcome& outcome = Outcome();
    std::lock_guard lock(outcome.mutex);
    return std::exchange(outcome.problem, {});
}

void UpdateRecord::Begin() {
    *this = UpdateRecord();
    active_ = true;
    started_ = UtcNow();
}

void UpdateRecord::SetDevice(std::string serial, std::string model) {
    serial_ = std::move(serial);
    model_ = std::move(model);
    if (!active_)
        return;
    FoundDevices& found = Found();
    std::lock_guard lock(found.mutex);
    found.last = {found.last.generation + 1, PrintableText(serial_), PrintableText(model_)};
}

std::string LastRecordedCause() {
    LogOutcome& outcome = Outcome();
    std::lock_guard lock(outcome.mutex);
    return outcome.cause;
}

FoundDevice LastFoundDevice() {
    FoundDevices& found = Found();
    std::lock_guard lock(found.mutex);
    return found.last;
}

void UpdateRecord::SetPreviousDatabase(std::string date) {
    previous_ = std::move(date);
}

void UpdateRecord::SetNotice(std::string notice) {
    notice_ = std::move(notice);
}

void UpdateRecord::SetDatabase(std::string database) {
    database_ = std::move(database);
}

void UpdateRecord::EndStep() {
    if (running_.empty())
        return;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runningSince_);
    // A step run again after a reconnection adds to its first time: each
    // name stays one field of the line.
    const auto same = std::ranges::find(steps_, running_, &decltype(steps_)::value_type::first);
    if (same != steps_.end())
        same->second += took;
    else
        steps_.emplace_back(running_, took);
    running_.clear();
}

void UpdateRecord::Step(std::string_view step) {
    if (!active_)
        return;
    EndStep();
    running_ = step;
    runningSince_ = Clock::now();
    if (step == "reconnect")
        ++reconnects_;
}

void UpdateRecord::SetCause(std::string_view cause) {
    if (active_ && cause_.empty())
        cause_ = cause;
}

std::string UpdateRecord::Line(std::string_view result) const {
    // The device's own texts are printable ASCII in the log: a damaged
    // identity byte is no text of any encoding.
    std::string line =
        started_ + " serial=" + Quoted(serial_, true) + " model=" + Quoted(model_, true);
    if (!previous_.empty())
        line += " before=" + Quoted(previous_);
    if (!database_.empty())
        line += " database=" + Quoted(database_);
    bool runningShown = running_.empty();
    for (const auto& [step, duration] : steps_) {
        if (step == running_) {
            line += " " + step + "=unfinished";
            runningShown = true;
        } else {
            line += " " + step + "=" + std::to_string(duration.count()) + "ms";
        }
    }
    if (!runningShown)
        line += " " + running_ + "=unfinished";
    if (reconnects_ > 0)
        line += " reconnects=" + std::to_string(reconnects_);
    line += " result=" + std::string(result);
    if (!cause_.empty())
        line += " cause=" + Quoted(cause_);
    if (!notice_.empty())
        line += " notice=" + Quoted(notice_);
    return line;
}

bool UpdateRecord::Finish(std::string_view result, const std::string& path) {
    if (!active_)
        return false;
    if (result != "stopped")
        EndStep();  // a stopped update's step stays unfinished
    std::string why;
    const bool written = AppendUpdateLog(path, Line(result), kUpdateLogMaxBytes, why);
    KeepOutcome(written, path, why, cause_);
    active_ = false;
    return written;
}

}  // namespace velmar

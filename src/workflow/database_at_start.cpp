/*
 * Judges the camera database on a thread of its own and words the verdict for the user. The
 * constructor starts Judge through std::async; Ready polls and Wait blocks, and whichever first
 * gets the result moves it from the future into verdict_, where later calls find it. The text
 * functions take a finished verdict and load their wording by number, with an English fallback.
 */
#include "workflow/database_at_start.h"

#include <chrono>
#include <exception>

#include "devicelink/database_source.h"
#include "platform/config.h"
#include "platform/printable_text.h"
#include "platform/resource_module.h"
#include "workflow/update_state.h"

namespace velmar {
namespace {

// The key and the check have separate try blocks, so that the problem text tells which of the two
// failed.
DatabaseVerdict Judge(const std::string& baseDir) {
    const std::string file = DatabaseFile(baseDir);
    std::string key;
    try {
        key = ReadDatabaseKey(baseDir.empty() ? "." : baseDir);
    } catch (const std::exception& error) {
        DatabaseVerdict verdict;
        verdict.file = file;
        verdict.problem = std::string("its key cannot be read: ") + error.what();
        return verdict;
    }
    try {
        return CheckDatabaseFile(file, key, DatabaseForm::Encrypted);
    } catch (const std::exception& error) {
        // Whatever the check met is a verdict, never an exception out of the
        // event handler that asks for it.
        DatabaseVerdict verdict;
        verdict.file = file;
        verdict.problem = std::string("it cannot be checked: ") + error.what();
        return verdict;
    }
}

std::string Loaded(unsigned id, std::string_view fallback) {
    std::string text(fallback);
    LoadResourceString(id, text);
    return text;
}

// Replaces the first "%s" only; a text without one comes back unchanged.
std::string Filled(std::string text, const std::string& value) {
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

}  // namespace

DatabaseAtStart::DatabaseAtStart(const std::string& baseDir)
    : pending_(std::async(std::launch::async, Judge, baseDir)) {}

DatabaseAtStart::~DatabaseAtStart() {
    // The future is no longer valid once its result has been taken, and waiting on it then is not
    // allowed.
    if (pending_.valid())
        pending_.wait();
}

const DatabaseVerdict* DatabaseAtStart::Ready() {
    // A wait of zero seconds only asks whether the result is there. The pointer returned stays
    // good as long as this object lives, since verdict_ is set once.
    if (!verdict_ && pending_.valid() &&
        pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        verdict_ = pending_.get();
    return verdict_ ? &*verdict_ : nullptr;
}

const DatabaseVerdict& DatabaseAtStart::Wait() {
    // get() may be called once only, so a verdict that Ready has already fetched must be answered
    // from verdict_.
    if (!verdict_)
        verdict_ = pending_.get();
    return *verdict_;
}

std::string DatabaseProblemText(const DatabaseVerdict& verdict) {
    const bool shipped = !DatabaseFileGiven();
    return Loaded(kStringDatabaseUnusable, "The camera database cannot be used.") + "\n" +
           PrintableText(verdict.file) + ": " + verdict.problem + "\n" +
           (shipped ? Loaded(kStringDatabaseReinstall,
                             "Reinstall the camera database, or start with --database FILE.")
                    : Loaded(kStringDatabaseOtherCopy,
                             "Check the file, or use a complete copy of it."));
}

std::string DatabaseNoticeText(const DatabaseVerdict& verdict) {
    std::string text;
    if (!verdict.proven)
        text = Loaded(kStringDatabaseUnproven,
                      "The camera database cannot be proven whole: it has no manifest beside it.");
    if (!verdict.lines.notice.empty()) {
        // The line break is needed only when the unproven notice comes first.
        if (!text.empty())
            text += "\n";
        text += Filled(Loaded(kStringDatabaseLineLeftOut,
                              "The last line of the camera database is left out: %s"),
                       verdict.lines.notice);
    }
    return text;
}

std::string DatabaseSummary(const DatabaseVerdict& verdict) {
    const std::string date = verdict.date.empty() ? "date unknown" : verdict.date;
    return PrintableText(verdict.file) + " (" + (verdict.proven ? "" : "not proven whole, ") +
           date + ", " + std::to_string(verdict.lines.records) + " cameras)";
}

}  // namespace velmar

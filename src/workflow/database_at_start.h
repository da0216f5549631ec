#pragma once
// The camera database judged when a front end starts, before any device is
// plugged in: the file the updates will use (the program folder's, or the one
// given with --database) is read, decrypted and checked on a thread of its
// own, so that the window appears at once. No update starts with a database
// that fails; the front end says at once what is wrong and what to do.
#include <future>
#include <optional>
#include <string>

#include "dbpackage/database_check.h"

namespace velmar {

class DatabaseAtStart {
public:
    // Starts judging DatabaseFile(baseDir) with the key of baseDir's
    // configuration file (baseDir ends in a separator; empty: the current folder).
    explicit DatabaseAtStart(const std::string& baseDir);
    // Waits for the check to end.
    ~DatabaseAtStart();
    DatabaseAtStart(const DatabaseAtStart&) = delete;
    DatabaseAtStart& operator=(const DatabaseAtStart&) = delete;

    // The verdict once the check has ended, without waiting; the caller's
    // thread only.
    const DatabaseVerdict* Ready();
    // The verdict, waiting for it.
    const DatabaseVerdict& Wait();

private:
    std::future<DatabaseVerdict> pending_;
    std::optional<DatabaseVerdict> verdict_;
};

// What the user reads about an unusable database, in the current language:
// which file, what is wrong with it (its own words, bytes escaped) and what to
// do, on separate lines.
std::string DatabaseProblemText(const DatabaseVerdict& verdict);

// What the user is told about a usable database, in the current language, a
// line each: that no manifest proves it whole, and the malformed last line
// that is left out; empty when there is nothing to tell.
std::string DatabaseNoticeText(const DatabaseVerdict& verdict);

// "FILE (DATE, N cameras)": which database the updates use, for the About box,
// --version and the update log. DATE is the database's date from its
// manifest; without a manifest it reads "FILE (not proven whole, date unknown,
// N cameras)". The file's name is escaped as the log escapes texts.
std::string DatabaseSummary(const DatabaseVerdict& verdict);

}  // namespace velmar

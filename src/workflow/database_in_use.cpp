/*
 * Detects a replaced database by comparing file stamps, without reading its contents.
 * JudgeIfReplaced runs a full check only when the stamp differs from judged_, and Unchanged
 * compares with that same stamp after the decryption.
 */
#include "workflow/database_in_use.h"

#include "devicelink/database_source.h"
#include "workflow/database_at_start.h"

namespace velmar {

bool DatabaseInUse::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DatabaseInUse::Stamp DatabaseInUse::StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};  // a missing file: judged, it says so
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

DatabaseInUse::DatabaseInUse(std::string path) : path_(std::move(path)), judged_(StampOf(path_)) {}

std::string DatabaseInUse::JudgeIfReplaced(const std::string& baseDir) {
    const Stamp now = StampOf(path_);
    if (now == judged_)
        return {};
    const DatabaseVerdict verdict = DatabaseAtStart(baseDir).Wait();
    // judged_ keeps the old stamp here, so the next call judges the unusable file again.
    if (!verdict.Usable())
        return DatabaseProblemText(verdict);
    // Keeps the stamp taken before the check: a file replaced during it then still counts as
    // changed.
    judged_ = now;
    SetDatabaseSummary(DatabaseSummary(verdict));
    return {};
}

bool DatabaseInUse::Unchanged() const {
    return StampOf(path_) == judged_;
}

}  // namespace velmar

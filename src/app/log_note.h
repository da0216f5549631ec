#pragma once
// Under a failed update's status: where the update log is, for support.
#include <QStringList>
#include <string>

namespace velmar {

// The lines of the note for the log at `path` ("Details are in the update log"
// and the path, the home folder shown as "~"), from the current module's
// text; none when `path` is empty.
QStringList LogNoteLines(const std::string& path);

}  // namespace velmar

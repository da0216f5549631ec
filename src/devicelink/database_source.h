#pragma once
// Which encrypted camera database the updates of this run use: the one that
// ships in the program folder, or a file the user named (--database FILE).
// Set once at start, before the update worker runs; read by every update.
#include <string>
#include <string_view>

namespace velmar {

// path empty: the program folder's database again.
void SetDatabaseFile(std::string path);

// True when the user named the database (--database).
bool DatabaseFileGiven();

// The file an update decrypts, as the user knows it: the path given, or the
// program folder `baseDir` (ending in a separator, or empty for the current
// folder) with the shipped name.
std::string DatabaseFile(std::string_view baseDir);

// "FILE (DATE, N cameras)" of the database in use, once the front end has
// judged it at start; empty before. The update log records it.
void SetDatabaseSummary(std::string summary);
std::string DatabaseSummaryText();

}  // namespace velmar

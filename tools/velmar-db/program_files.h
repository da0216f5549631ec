#pragma once
// Where velmar-db finds the files of the program it belongs to: beside itself
// in a program folder, in ../share/velmar210 when installed (the layout of
// platform/program_layout.h), as the updater finds them.
#include <filesystem>
#include <string>

namespace velmar::db {

// The folder of the configuration file and the shipped database.
std::filesystem::path ProgramDataFolder();

// The database key of that folder's configuration file; throws as
// ReadDatabaseKey does.
std::string ProgramDatabaseKey();

// The shipped encrypted database in that folder.
std::string ProgramDatabaseFile();

}  // namespace velmar::db

#include "program_files.h"

#include "platform/config.h"
#include "platform/program_layout.h"

namespace velmar::db {

std::filesystem::path ProgramDataFolder() {
    return LayoutFor(ExecutableFolder()).dataFolder;
}

std::string ProgramDatabaseKey() {
    return ReadDatabaseKey(ProgramDataFolder());
}

std::string ProgramDatabaseFile() {
    // The name the updater gives the shipped database (devicelink/database_file_names.h).
    return (ProgramDataFolder() / "Velmar210DB_E.txt").string();
}

}  // namespace velmar::db

#include "workflow/working_files.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "devicelink/gpsl.h"
#include "devicelink/database_file_names.h"

void DeleteFolderFiles(std::string_view folder) {
    const std::string path(folder);
    DIR* search = ::opendir(path.c_str());
    if (search == nullptr)
        return;
    while (const dirent* entry = ::readdir(search)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // unlink() refuses folders, so subfolders are passed over as they stand.
        ::unlink((path + "/" + std::string(name)).c_str());
    }
    ::closedir(search);
}

std::string DecryptedDatabasePath() {
    return g_gpsl.WorkPath(velmar::kDecryptedStem) + ".bin";
}

void CleanupWorkFiles(bool includeWorkFolder) {
    // A refused working folder (a link, another user's) holds nothing of ours.
    if (!includeWorkFolder)
        return;
    const std::string package = g_gpsl.WorkPath(velmar::kDatabaseStem);
    ::unlink((package + ".bin").c_str());
    ::unlink((package + ".dfu").c_str());
    // The decrypted database never outlives its update, whoever made the folder.
    ::unlink(DecryptedDatabasePath().c_str());
    if (g_gpsl.m_workDirExisted == 0) {
        DeleteFolderFiles(g_gpsl.m_workDir);
        ::rmdir(g_gpsl.m_workDir.c_str());
    }
}

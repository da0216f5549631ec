#include "workflow/working_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "devicelink/database_file_names.h"
#include "devicelink/gpsl.h"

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

namespace {

// Only what an update makes is removed: a regular file, or a link planted in
// its place. A folder, FIFO or device node at the name is not ours.
void RemoveWorkFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlink(path.c_str());
}

}  // namespace

std::string DecryptedDatabasePath() {
    return g_gpsl.WorkPath(velmar::kDecryptedStem) + ".bin";
}

void CleanupWorkFiles(bool includeWorkFolder) {
    // A refused working folder (a link, another user's) holds nothing of ours.
    if (!includeWorkFolder)
        return;
    const std::string package = g_gpsl.WorkPath(velmar::kDatabaseStem);
    RemoveWorkFile(package + ".bin");
    RemoveWorkFile(package + ".dfu");
    // The transfer files made for the programming before it started.
    for (const std::string_view stem : {velmar::kDateStem, velmar::kDateClearStem})
        RemoveWorkFile(g_gpsl.WorkPath(std::string(stem) + ".dfu"));
    RemoveWorkFile(g_gpsl.WorkPath(velmar::kVerifyFile));
    // The decrypted database never outlives its update, whoever made the folder.
    RemoveWorkFile(DecryptedDatabasePath());
    if (g_gpsl.m_workDirExisted == 0) {
        DeleteFolderFiles(g_gpsl.m_workDir);
        ::rmdir(g_gpsl.m_workDir.c_str());
    }
}

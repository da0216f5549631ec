#pragma once
// The working files of one update and their clean-up.
#include <string>
#include <string_view>

// Removes the package, the DfuSe files made for the programming and the
// decrypted database from the working folder. A working folder this update
// created goes too, with every file in it; one that existed before stays.
// With includeWorkFolder false (the folder was refused) the working folder is
// not touched at all. Best effort: nothing is reported.
void CleanupWorkFiles(bool includeWorkFolder = true);

// Deletes every file directly inside folder (given without a trailing
// separator); subfolders and files that cannot be deleted are passed over.
void DeleteFolderFiles(std::string_view folder);

// The decrypted database of the working folder.
std::string DecryptedDatabasePath();

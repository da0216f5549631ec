#pragma once
// The private working folder that holds the decrypted database during an update.
#include <filesystem>

namespace velmar {

// Makes sure `folder` is a folder that only this user can reach: creates it with
// mode 0700 when nothing of that name exists. Refuses, with std::runtime_error
// naming the folder and the reason, an entry that is a symbolic link, not a
// folder, owned by another user, or open to group or others (it is then left
// untouched). Returns true when the folder existed already, false when it was
// created here.
bool PreparePrivateFolder(const std::filesystem::path& folder);

// The folder that holds private working folders: $XDG_RUNTIME_DIR when it is set
// to an absolute path, else the system's temporary folder.
std::filesystem::path PrivateRuntimeFolder();

}  // namespace velmar

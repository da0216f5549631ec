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

// The folder that holds the instance lock and the private working folder:
// $XDG_RUNTIME_DIR when it is set to an absolute path, else the user's own
// fallback (RuntimeFallbackFolder). Nothing is created here.
std::filesystem::path PrivateRuntimeFolder();

// Where a session without XDG_RUNTIME_DIR keeps them: "velmar210" in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache) when the home folder
// belongs to the user, which no other user can create entries in; else
// "velmar210-UID" in the system's temporary folder. Never one name for all
// users in a shared folder.
std::filesystem::path RuntimeFallbackFolder();

// Makes PrivateRuntimeFolder() ready and returns it: the fallback (and the
// cache folder above it) is created with mode 0700 and checked like a working
// folder (PreparePrivateFolder); $XDG_RUNTIME_DIR is the session's own and is
// taken as it is. Throws std::runtime_error naming the folder and the reason.
std::filesystem::path PreparePrivateRuntimeFolder();

}  // namespace velmar

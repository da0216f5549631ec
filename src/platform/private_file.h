#pragma once
// Working files of an update: made new for every update and readable by this
// user only.
#include <string>

namespace velmar {

// Creates `path` as a new, empty file open for writing, mode 0600. A leftover
// regular file or link of that name is removed first; the file is then created
// exclusively and never through a link (O_EXCL | O_NOFOLLOW), so whatever is
// planted at the name meanwhile makes the creation fail instead of being
// written. Returns the descriptor, or -1 with errno set.
int CreatePrivateFile(const std::string& path);

}  // namespace velmar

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

enum class FileAccess { Read, ReadWrite };

// Opens `path` for reading (and writing, with FileAccess::ReadWrite) without
// waiting (an ordinary open of a FIFO waits for a writer, for ever) and only
// when it is a regular file. Returns the descriptor, or -1 with errno set:
// EISDIR for a folder, EINVAL for anything else that is no regular file.
int OpenRegularFile(const std::string& path, FileAccess access = FileAccess::Read);

// Why `path` could not be read or written after the error number `error`, for
// a message: what stands at the name when that is no regular file ("a folder
// stands there"), else the system's text of `error`.
std::string FileProblem(const std::string& path, int error);
// What stands at `path` when it is neither missing nor a regular file ("a
// folder stands there"); empty otherwise.
std::string WhatStandsAt(const std::string& path);

}  // namespace velmar

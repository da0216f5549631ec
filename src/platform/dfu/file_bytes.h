#pragma once
// Whole files in and out of memory, with the operating system's error number on
// failure (0 on success).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmar {

struct FileBytes {
    int error = 0;  // errno of the failed step; EISDIR for a folder, EFBIG above the cap
    std::vector<std::uint8_t> bytes;
};

// Reads a regular file of at most `maxSize` bytes.
FileBytes ReadFileBytes(const std::string& path, std::uint64_t maxSize);
// The size of a regular file, or an error.
int FileSize(const std::string& path, std::uint64_t& size);
// Writes `bytes` as the new file `path` (CreatePrivateFile: mode 0600, a
// leftover file or link of that name replaced, never written through a link).
int WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace velmar

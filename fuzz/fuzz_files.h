#pragma once
// Files for fuzzed readers that take a path: one private folder per process,
// removed at exit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar::fuzz {

// The process's folder, ending in '/'.
const std::string& Folder();
// Writes data to Folder() + name and returns the path.
std::string WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size);
// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFile(const std::string& path);

}  // namespace velmar::fuzz

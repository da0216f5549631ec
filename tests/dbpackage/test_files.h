#pragma once
// Temporary folders and whole-file helpers for the package tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::test {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending in "/".
    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + std::string(name); }

private:
    std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace velmar::test

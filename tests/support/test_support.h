#pragma once
// Helpers shared by the test programs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path);
// Replaces the file's content with `bytes`.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);

struct CommandRun {
    int exit = -1;    // the exit status, -1 when the command did not exit normally
    std::string out;  // standard output and error together
};
// Runs a shell command line and captures what it prints.
CommandRun RunCommand(const std::string& commandLine);

}  // namespace velmar::test

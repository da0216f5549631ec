#pragma once
// Helpers shared by the test programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Sets an environment variable, or unsets it for nullptr, until the end of the
// scope; then the earlier value, or its absence, comes back. Programs a test
// starts inherit it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Whole files; a file that cannot be read or written throws std::runtime_error
// naming it, so a test fails at the step that went wrong.
std::vector<std::uint8_t> ReadAll(const std::string& path);
std::string ReadText(const std::string& path);
// Replace the file's content.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, std::string_view text);

// Bytes that differ from block to block and from erased flash, the same for the
// same seed: a stream of a Mersenne twister.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed = 0);

// Whether a command's standard error joins its output or is kept apart.
enum class ErrorOutput { Merged, Apart };

struct CommandRun {
    int exit = -1;    // the exit status, -1 when the command did not exit normally
    std::string out;  // standard output, and standard error when merged
    std::string err;  // standard error when kept apart
};
// Runs a shell command line and captures what it prints.
CommandRun RunCommand(const std::string& commandLine, ErrorOutput errors = ErrorOutput::Merged);

// The text of the std::runtime_error that `call` throws; a test failure and ""
// when it throws nothing.
template <typename Call>
std::string ErrorOf(Call&& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected an error";
    return {};
}

}  // namespace velmar::test

#pragma once
// Runs commands under velmar-emu-run from the program folder, bounded in time,
// and skips a test when umockdev cannot work on this machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {

struct CommandRun {
    int exit = -1;    // the exit status, or -1 when it could not run
    std::string out;  // standard output and standard error together
};

// Runs a shell command line; it is killed after `seconds`.
CommandRun RunShell(const std::string& commandLine, int seconds = 60);

// "velmar-emu-run OPTIONS -- COMMAND" from the program folder.
CommandRun EmuRun(const std::string& options, const std::string& command, int seconds = 60);

// A program of the program folder, quoted for the shell.
std::string Dist(const std::string& program);

// Why the emulated bus cannot be used here, or empty when it can.
const std::string& EmulationUnavailable();

// Skips the current test when the emulated bus or `program` is missing.
#define VELMAR_REQUIRE_EMULATION()                                  \
    do {                                                            \
        if (!::velmar::test::EmulationUnavailable().empty())        \
            GTEST_SKIP() << ::velmar::test::EmulationUnavailable(); \
    } while (0)

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Bytes that differ from block to block and from erased flash.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed);
// A DfuSe file for alternate setting 1 with one element, made by velmar-dfu file-make.
void MakeDfuseFile(const TempDir& dir, const std::string& name, std::uint32_t address,
                   const std::vector<std::uint8_t>& payload);

}  // namespace velmar::test

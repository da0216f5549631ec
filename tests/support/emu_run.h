#pragma once
// Runs commands under velmar-emu-run from the program folder, bounded in time,
// and skips a test when umockdev cannot work on this machine.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmar::test {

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

// A DfuSe file for alternate setting 1 with one element, made by velmar-dfu file-make.
void MakeDfuseFile(const TempDir& dir, const std::string& name, std::uint32_t address,
                   const std::vector<std::uint8_t>& payload);

// Whether the program folder holds the updater.
bool UpdaterBuilt();

// The memory an undisturbed update of the shipped database leaves (the
// in-process emulator), made once.
const std::vector<std::uint8_t>& Reference();

// A figure of velmar-emu-run's --stats file; -1 when it is missing.
long long StatFigure(const std::string& statsFile, const std::string& name);

// A parameterised row's test name: its `name` with every character that is not
// a letter or a digit made '_'.
template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

}  // namespace velmar::test

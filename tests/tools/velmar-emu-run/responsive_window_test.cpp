// The window keeps turning its event loop while discovery and the update talk
// to a device that answers its string requests slowly: no USB request runs on
// the window's thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/emu_run.h"

namespace velmar::test {
namespace {

// Each string request waits this long; a device's arrival is read in five
// (the language list, product, serial number, two memory layouts).
constexpr int kSlowStringMs = 600;

long long Figure(const std::string& out, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(label + ": (-?[0-9]+) ms")))
        return -1;
    return std::stoll(match[1]);
}

TEST(ResponsiveWindow, EventLoopKeepsTurningWhileTheDeviceAnswersSlowly) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    for (const char* name :
         {"Velmar210DB_E.txt", "Velmar210DB_E.txt.manifest", "DFUpdate_corvane.conf"})
        std::filesystem::copy_file(std::filesystem::path(VELMAR_DIST_DIR) / name,
                                   dir.path() / name);
    const CommandRun run =
        EmuRun("--slow-strings " + std::to_string(kSlowStringMs),
               std::string(VELMAR_WINDOW_PROBE) + " " + dir.path().string(), 240);
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("update complete"), std::string::npos) << run.out;
    // Waiting on a single string request would block the loop for the whole
    // delay; a loaded machine delays it far less.
    const long long discovery = Figure(run.out, "longest block while discovering");
    const long long update = Figure(run.out, "longest block during the update");
    ASSERT_GE(discovery, 0) << run.out;
    ASSERT_GE(update, 0) << run.out;
    EXPECT_LT(discovery, kSlowStringMs) << run.out;
    EXPECT_LT(update, kSlowStringMs) << run.out;
}

}  // namespace
}  // namespace velmar::test

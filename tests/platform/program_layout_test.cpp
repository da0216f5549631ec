/*
 * Checks how the program tells an installed layout from a portable one by its executable's folder,
 * and which data, settings and rule paths follow. The first test gives IsInstalledLayout a made-up
 * folder lookup; the second runs LayoutFor on the real disk with a temporary tree. The third
 * covers UserConfigFolder, which supplies the settings folder of an installed layout.
 */
#include "platform/program_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(ProgramLayoutTest, InstalledOnlyInABinFolderBesideShareVelmar210) {
    // The folders that exist in this table's imagined file system.
    const std::set<std::string> folders = {"/usr/share/velmar210", "/opt/v/share/velmar210",
                                           "/home/u/build/share/velmar210", "share/velmar210"};
    // Compares exact strings, so the path asked for must already be normalized: "/usr/bin/../bin"
    // counts as installed only if the question is "/usr/share/velmar210".
    auto isFolder = [&](const fs::path& path) { return folders.contains(path.string()); };
    struct Case {
        const char* executableFolder;
        bool installed;
    };
    const Case cases[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/opt/v/bin", true},
        {"/usr/local/bin", false},            // no share/velmar210 beside it
        {"/home/u/build/dist", false},        // the build's program folder
        {"/home/u/build/bin", true},          // any prefix with the data beside it
        {"/usr/sbin", false},                 // named differently
        {"/usr/bin/../bin", true},            // the same folder, spelled longer
        {"/usr/share/velmar210/bin", false},  // a "bin" inside the data
        {"bin", true},                        // relative to the current folder
        {"/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInstalledLayout(c.executableFolder, isFolder), c.installed)
            << c.executableFolder;
}

TEST(ProgramLayoutTest, FoldersOfBothLayouts) {
    // This folder does not exist, so no data folder lies beside it and everything stays in the
    // executable's own folder.
    const ProgramLayout portable = LayoutFor("/nonexistent/velmar/dist");
    EXPECT_FALSE(portable.installed);
    EXPECT_EQ(portable.dataFolder, "/nonexistent/velmar/dist");
    EXPECT_EQ(portable.settingsFolder, "/nonexistent/velmar/dist");
    EXPECT_EQ(portable.udevRule, "/nonexistent/velmar/dist/70-velmar210.rules");

    const test::TempDir folder;
    const fs::path& root = folder.path();
    fs::create_directories(root / "usr/bin");
    // Must exist before LayoutFor runs, since its presence beside "bin" decides the layout.
    fs::create_directories(root / "usr/share/velmar210");
    const ProgramLayout installed = LayoutFor(root / "usr/bin");
    EXPECT_TRUE(installed.installed);
    EXPECT_EQ(installed.dataFolder, root / "usr/share/velmar210");
    // Compared with the function's own answer, because that depends on the environment the test
    // runs in.
    EXPECT_EQ(installed.settingsFolder, UserConfigFolder());
    EXPECT_EQ(installed.udevRule, root / "usr/lib/udev/rules.d/70-velmar210.rules");
}

TEST(ProgramLayoutTest, UserConfigurationFolder) {
    struct Case {
        const char* config;  // nullptr: unset
        const char* home;
        const char* folder;
    };
    const Case cases[] = {
        {"/c", "/h", "/c/velmar210"},
        {nullptr, "/h", "/h/.config/velmar210"},
        {"relative", "/h", "/h/.config/velmar210"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A null value unsets the variable; both are put back before the next row.
        const test::ScopedEnv config("XDG_CONFIG_HOME", c.config), home("HOME", c.home);
        EXPECT_EQ(UserConfigFolder(), c.folder) << (c.config ? c.config : "(unset)");
    }
}

}  // namespace
}  // namespace velmar

/*
 * Checks how the device link derives its folders and what state it starts with. SplitProgramPath
 * cuts the program's path into four parts; the base folder and the Windows work folder follow from
 * that path, while the work folder of the link itself comes from the environment. The last tests
 * look at the empty state of a new link and at the shared g_gpsl, which ResetGpsl makes fresh and
 * whose images it must release.
 */
#include "devicelink/gpsl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dfu/dfu_image_store.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace velmar {
namespace {

// The four parts joined give the path back unchanged. Either kind of slash ends the directory, the
// extension starts at the last dot of the file name, and a missing part is an empty string.
TEST(ProgramPath, SplitsWindowsPosixAndBareNames) {
    const struct {
        const char* path;
        ProgramPathParts parts;
    } cases[] = {
        {"C:\\Programs\\Updater\\app.exe", {"C:", "\\Programs\\Updater\\", "app", ".exe"}},
        {"/usr/lib/velmar/DFUpdate_corvane", {"", "/usr/lib/velmar/", "DFUpdate_corvane", ""}},
        {"app.exe", {"", "", "app", ".exe"}},
        {"\\\\server\\share\\app.exe", {"", "\\\\server\\share\\", "app", ".exe"}},
        {"C:app.exe", {"C:", "", "app", ".exe"}},
        {"/opt/v1.2/updater", {"", "/opt/v1.2/", "updater", ""}},  // a dot in the folder
        {"archive.tar.gz", {"", "", "archive.tar", ".gz"}},
        {"", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProgramPathParts parts = SplitProgramPath(c.path);
        EXPECT_EQ(parts.drive, c.parts.drive);
        EXPECT_EQ(parts.directory, c.parts.directory);
        EXPECT_EQ(parts.name, c.parts.name);
        EXPECT_EQ(parts.extension, c.parts.extension);
    }
    // Nothing is cut: a folder longer than the old 260-character buffers stays whole.
    const std::string deep = "/" + std::string(300, 'd') + "/prog";
    // Two slashes and 300 letters make 302.
    EXPECT_EQ(SplitProgramPath(deep).directory.size(), 302u);
}

// The base folder is the drive plus the directory. The Windows work folder is a fixed name at the
// root of the drive, so a path without a drive letter, such as a network share, gives a name that
// starts with a backslash.
TEST(Gpsl, BaseDirAndWindowsWorkDirFollowTheProgramPath) {
    const struct {
        const char* path;
        const char* baseDir;
        const char* windowsWorkDir;
    } cases[] = {
        {"C:\\Programs\\Updater\\app.exe", "C:\\Programs\\Updater\\", "C:\\uqlxslpow47pzr4e6y"},
        {"app.exe", "", "\\uqlxslpow47pzr4e6y"},
        {"\\\\server\\share\\app.exe", "\\\\server\\share\\", "\\uqlxslpow47pzr4e6y"},
        {"/opt/velmar/DFUpdate_corvane", "/opt/velmar/", "\\uqlxslpow47pzr4e6y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CGPSL(c.path).m_baseDir, c.baseDir);
        EXPECT_EQ(WindowsWorkDir(c.path), c.windowsWorkDir);
    }
}

TEST(Gpsl, WorkDirLiesInThePrivateRuntimeFolderAndIsNotCreated) {
    const std::string runtime =
        (std::filesystem::temp_directory_path() / "velmar-runtime-test-unused").string();
    {
        // Lives only in this inner block, so the setting is gone before the second half tests the
        // fallback.
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        EXPECT_EQ(CGPSL("C:\\Programs\\app.exe").m_workDir, runtime + "/uqlxslpow47pzr4e6y");
    }
    EXPECT_FALSE(std::filesystem::exists(runtime));
    // Without a session's folder: the user's own fallback, made only when an
    // update starts.
    const test::TempDir home;
    test::ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    test::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    // A temporary home keeps the test away from the real user's folders.
    test::ScopedEnv homeEnv("HOME", home.path().string());
    EXPECT_EQ(CGPSL("app").m_workDir,
              (home.path() / ".cache" / "velmar210" / "uqlxslpow47pzr4e6y").string());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".cache"));
}

TEST(Gpsl, StartsEmptyAndFromTheRunningProgram) {
    const CGPSL gpsl;
    const std::string self = ExecutablePath();
    ASSERT_FALSE(self.empty());
    // The + 1 keeps the closing slash, which is part of the base folder.
    EXPECT_EQ(gpsl.m_baseDir, self.substr(0, self.rfind('/') + 1));
    EXPECT_EQ(gpsl.m_operation, 0u);
    EXPECT_EQ(gpsl.m_image, 0u);
    EXPECT_EQ(gpsl.m_target, 0);
    EXPECT_EQ(gpsl.m_status.Get(), "");
    EXPECT_TRUE(gpsl.m_files.empty());
    EXPECT_TRUE(gpsl.m_images.empty());
    EXPECT_EQ(gpsl.m_mapping, nullptr);
    EXPECT_EQ(gpsl.m_workDirExisted, 0u);
    EXPECT_EQ(gpsl.m_skipBlank, 0u);
    EXPECT_EQ(gpsl.m_alternateCount, 0u);
}

TEST(Gpsl, ResetGivesAFreshGlobalAndReleasesItsImages) {
    const std::size_t live = LiveDfuImageCount();
    DfuHandle image = 0;
    ASSERT_EQ(STDFUFILES_CreateImage(&image, 1), STDFU_NOERROR);
    // From here on g_gpsl owns the image: the test does not close it, so the live count returns to
    // its old value only if the reset does.
    g_gpsl.m_images.push_back(image);
    g_gpsl.m_files.push_back("0x00000000-0x00000000\tx");
    g_gpsl.m_serial = "12345678";
    g_gpsl.m_status.Set("Connect the Velmar210.");

    ResetGpsl("/opt/velmar/DFUpdate_corvane");
    EXPECT_EQ(g_gpsl.m_baseDir, "/opt/velmar/");
    EXPECT_TRUE(g_gpsl.m_images.empty());
    EXPECT_TRUE(g_gpsl.m_files.empty());
    EXPECT_EQ(g_gpsl.m_serial, "");
    EXPECT_EQ(g_gpsl.m_status.Get(), "");
    EXPECT_EQ(LiveDfuImageCount(), live);
    // Later tests in this program share the global and must not find the path set above.
    ResetGpsl();
}

}  // namespace
}  // namespace velmar

// velmar-emu-run itself: the command's environment, exit status, usage errors,
// hotplug as discovery sees it, and no process left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/emu_run.h"
#include "velmar-emu-run/child_process.h"

namespace velmar::test {
namespace {

using emurun::CommandEnvironment;

TEST(EmuRunEnvironment, AppendsThePreloadLibraryAfterWhatIsAlreadyPreloaded) {
    const struct {
        std::vector<std::string> in;
        std::string preload;
        std::string asan;
    } cases[] = {
        {{"PATH=/bin"},
         "LD_PRELOAD=libumockdev-preload.so.0",
         "ASAN_OPTIONS=verify_asan_link_order=0"},
        // AddressSanitizer's runtime stays first.
        {{"LD_PRELOAD=/lib/libasan.so.8", "ASAN_OPTIONS=detect_leaks=1"},
         "LD_PRELOAD=/lib/libasan.so.8:libumockdev-preload.so.0",
         "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"},
        // Nothing is added twice, and an explicit choice is kept.
        {{"LD_PRELOAD=libumockdev-preload.so.0", "ASAN_OPTIONS=verify_asan_link_order=1"},
         "LD_PRELOAD=libumockdev-preload.so.0",
         "ASAN_OPTIONS=verify_asan_link_order=1"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> env = CommandEnvironment(c.in);
        EXPECT_EQ(std::count(env.begin(), env.end(), c.preload), 1) << c.preload;
        EXPECT_EQ(std::count(env.begin(), env.end(), c.asan), 1) << c.asan;
        EXPECT_EQ(std::count_if(env.begin(), env.end(),
                                [](const std::string& e) { return e.starts_with("LD_PRELOAD="); }),
                  1);
    }
}

TEST(EmuRun, ExitsWithTheCommandsStatus) {
    VELMAR_REQUIRE_EMULATION();
    const struct {
        const char* command;
        int exit;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {"sh -c 'exit 7'", 7},
        {"sh -c 'kill -TERM $$'", 128 + 15},
        {"no-such-program-here", 125},
    };
    for (const auto& c : cases) {
        const CommandRun run = EmuRun("", c.command);
        EXPECT_EQ(run.exit, c.exit) << c.command << "\n" << run.out;
    }
}

// The testbed lives in the temporary folder: a missing one is the launcher's
// own failure, told as such, not a crash of the launcher.
TEST(EmuRun, FailsWithItsOwnStatusWhenTheTemporaryFolderIsMissing) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const std::string missing = dir.File("missing");
    const CommandRun run =
        RunShell("env TMPDIR='" + missing + "' " + Dist("velmar-emu-run") + " -- true");
    EXPECT_EQ(run.exit, 125) << run.out;
    EXPECT_NE(run.out.find("velmar-emu-run: cannot make the umockdev testbed"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(missing), std::string::npos) << run.out;
}

TEST(EmuRun, RefusesBadOptionsWithAUsageError) {
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"", "say which command to run"},
        {"--stall SETUP -- true", "--stall needs a DFU request"},
        {"--stall-after 2 -- true", "--stall-after needs --stall"},
        {"--serial 123456789 -- true", "--serial has room for 8 characters"},
        {"--unplug-at-byte lots -- true", "--unplug-at-byte needs a number"},
        {"--colour red -- true", "Unknown option 'colour'"},
    };
    for (const auto& c : cases) {
        const CommandRun run = RunShell(Dist("velmar-emu-run") + " " + c.arguments);
        EXPECT_EQ(run.exit, 2) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

// The probe asks discovery until it sees each change the launcher makes on
// its signals: absent at the start, then plugged, unplugged, plugged again.
TEST(EmuRun, DiscoverySeesThePlugAndUnplugOfTheDevice) {
    VELMAR_REQUIRE_EMULATION();
    const CommandRun run = EmuRun("--unplugged", "'" + std::string(VELMAR_PROBE) + "'");
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_EQ(run.out, "absent \nplugged USB-1-1-IF0\nunplugged \nplugged again USB-1-1-IF0\n");
}

// The command dies with the launcher, even when the launcher cannot pass a
// signal on (SIGKILL).
TEST(EmuRun, LeavesNoProcessBehindWhenItIsKilled) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const std::string pidFile = dir.File("command.pid");
    // The shell becomes sleep (same process id) once it has killed the launcher.
    const CommandRun run = EmuRun(
        "", "sh -c 'echo $$ > " + pidFile + "; kill -KILL $PPID; exec sleep 30' >/dev/null 2>&1");
    EXPECT_EQ(run.exit, 128 + 9) << run.out;
    const std::vector<std::uint8_t> text = ReadAll(pidFile);
    const pid_t pid = std::stoi(std::string(text.begin(), text.end()));
    // A pidfd becomes readable when its process ends; gone already is fine too.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        EXPECT_EQ(errno, ESRCH);
        return;
    }
    pollfd ended{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the command outlived the launcher";
    ::close(fd);
}

}  // namespace
}  // namespace velmar::test

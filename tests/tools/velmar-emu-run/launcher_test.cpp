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

// The plug signals from the launcher's first instant to its last: a storm of
// SIGUSR1 and SIGUSR2 from the moment its main holds them (before the preload
// re-exec and the testbed's setup) until it has gone never ends it; it passes
// on its command's status. (Before its main runs, no program can hold them.)
TEST(EmuRun, TakesPlugSignalsFromItsFirstInstantToItsLast) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const struct {
        const char* command;
        int exit;
    } cases[] = {{"true", 0}, {"sh -c \"sleep 0.2; exit 3\"", 3}};
    for (const auto& c : cases) {
        WriteText(dir.File("storm.sh"),
                  Dist("velmar-emu-run") + " -- " + c.command +
                      " & pid=$!\n"
                      // Until its main has blocked SIGUSR1 and SIGUSR2 (0xa00), or
                      // (as it did before it blocked them) caught them.
                      "n=0\n"
                      "until b=$(awk '/^SigBlk/ {print $2}' /proc/$pid/status 2>/dev/null) &&\n"
                      "      c=$(awk '/^SigCgt/ {print $2}' /proc/$pid/status 2>/dev/null) &&\n"
                      "      [ -n \"$b\" ] && [ $(((0x$b | 0x$c) & 0xa00)) -eq $((0xa00)) ]; do\n"
                      "  n=$((n+1)); [ $n -gt 100000 ] && break\n"
                      "done\n"
                      // ...and on until it has ended (a zombie still takes a kill).
                      "i=0\n"
                      "while [ $i -lt 20000 ]; do\n"
                      "  kill -USR1 $pid 2>/dev/null || break\n"
                      "  kill -USR2 $pid 2>/dev/null || break\n"
                      "  grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null && break\n"
                      "  i=$((i+1))\n"
                      "done\n"
                      "wait $pid\n");
        const CommandRun run = RunShell("sh " + dir.File("storm.sh"));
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
        {"--count 2 --layout1-on 2 -- true", "--layout1-on needs --layout1"},
        {"--count 2 --layout1 x --layout1-on 3 -- true", "--layout1-on needs a number"},
    };
    for (const auto& c : cases) {
        const CommandRun run = RunShell(Dist("velmar-emu-run") + " " + c.arguments);
        EXPECT_EQ(run.exit, 2) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

// The figure `name` of a --stats file; -1 when it is missing.
long long StatFigureOf(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 1));
}

// The probe asks discovery until it sees each change the launcher makes on
// its signals: absent at the start, then plugged, unplugged, plugged again.
// However often it asks, each arrival's strings are read once: twice in all.
TEST(EmuRun, DiscoverySeesThePlugAndUnplugOfTheDevice) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    const CommandRun list = EmuRun("--stats " + dir.File("list"), Dist("velmar-dfu") + " list");
    ASSERT_EQ(list.exit, 0) << list.out;
    const long long arrival = StatFigureOf(ReadText(dir.File("list")), "string-requests");
    ASSERT_GT(arrival, 0);
    const CommandRun run =
        EmuRun("--unplugged --stats " + dir.File("probe"), "'" + std::string(VELMAR_PROBE) + "'");
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_EQ(run.out, "absent \nplugged USB-1-1-IF0\nunplugged \nplugged again USB-1-1-IF0\n");
    EXPECT_EQ(StatFigureOf(ReadText(dir.File("probe")), "string-requests"), 2 * arrival);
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

// --stats tells what the device did: every busy time it asked for in its status
// replies, and the string requests it answered.
TEST(EmuRun, StatsCountThePollTimeOutsAndTheStringRequests) {
    VELMAR_REQUIRE_EMULATION();
    TempDir dir;
    // Two 4 KiB sectors: two erases, four 2 KiB blocks.
    MakeDfuseFile(dir, "image.dfu", 0, Pattern(8192));
    const std::string stats = dir.File("stats");
    const CommandRun run = EmuRun("--poll-timeout 3 --erase-poll-timeout 45 --stats " + stats,
                                  Dist("velmar-dfu") + " download " + dir.File("image.dfu"));
    ASSERT_EQ(run.exit, 0) << run.out;
    const std::string text = ReadText(stats);
    auto figure = [&](const std::string& name) { return StatFigureOf(text, name); };
    EXPECT_EQ(figure("page-erases"), 2) << text;
    EXPECT_EQ(figure("data-blocks-written"), 4) << text;
    const long long commands = figure("set-address-commands");
    EXPECT_GE(commands, 1) << text;
    // Erases ask for 45 ms, blocks and address commands for 3 ms.
    EXPECT_EQ(figure("poll-timeout-ms"), 2 * 45 + (4 + commands) * 3) << text;
    EXPECT_GT(figure("string-requests"), 0) << text;
}

}  // namespace
}  // namespace velmar::test

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_view.h"
#include "platform/instance_lock.h"
#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(TextBar, ShowsTheFilledPartAndTheBarsText) {
    struct Case {
        int pos;
        std::string caption;
        bool showText;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "", true, "[..........] 0%"},
        {35, "", true, "[###.......] 35%"},
        {100, "Upgrade successful !", true, "[##########] Upgrade successful !"},
        {57, " ", true, "[#####.....]  "},  // a blank caption hides the percentage
        {70, "", false, "[#######...] "},
        {130, "", true, "[##########] 100%"},
        // A status report's error line ends in a line feed: the bar keeps one line.
        {20, "Target 01: Error Code: DFU error\n", true,
         "[##........] Target 01: Error Code: DFU error"},
    };
    for (const Case& c : cases) {
        ProgressBarSnapshot bar;
        bar.pos = c.pos;
        bar.text = c.caption;
        bar.showText = c.showText;
        EXPECT_EQ(DrawTextBar(bar, 10), c.expected) << c.pos << " '" << c.caption << "'";
    }
}

using test::CommandRun;

CommandRun RunProgram(const fs::path& program, const std::string& arguments) {
    return test::RunCommand("'" + program.string() + "' " + arguments);
}

// Runs a shell script that starts the program, signals it and ends with
// "echo $?"; returns what it echoed.
std::string ExitAfterSignal(const std::string& script) {
    std::string status = test::RunCommand(script).out;
    if (!status.empty() && status.back() == '\n')
        status.pop_back();
    return status.empty() ? "no status" : status;
}

// A program folder of its own: the built program and its configuration, and the
// sample database when asked for.
class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path dist = VELMAR_DIST_DIR;
        fs::copy_file(dist / "DFUpdate_corvane", dir_.path() / "DFUpdate_corvane");
        fs::copy_file(dist / "DFUpdate_corvane.conf", dir_.path() / "DFUpdate_corvane.conf");
        program_ = dir_.path() / "DFUpdate_corvane";
    }
    // The program folder's database with its manifest, as released.
    void ShipDatabase() {
        for (const char* name : {"Velmar210DB_E.txt", "Velmar210DB_E.txt.manifest"})
            fs::copy_file(fs::path(VELMAR_DIST_DIR) / name, dir_.path() / name,
                          fs::copy_options::overwrite_existing);
    }
    // With a good database, an update that fails once the device was read: a
    // FIFO stands where the package's DfuSe file goes. Mend removes it.
    void BreakThePackageStep() {
        ShipDatabase();
        fs::create_directory(work_);
        fs::permissions(work_, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::mkfifo((work_ / "Velmar210DB.dfu").c_str(), 0600), 0);
    }
    void MendThePackageStep() { fs::remove_all(work_); }
    // Files besides the program, its configuration and the database.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "DFUpdate_corvane" && name != "DFUpdate_corvane.conf" &&
                name != "Velmar210DB_E.txt" && name != "Velmar210DB_E.txt.manifest" &&
                name != kInstanceLockName && entry.path() != work_)
                names.push_back(name);
        }
        return names;
    }

    test::TempDir dir_;
    const test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};  // the working folder
    const fs::path work_ = dir_.path() / "uqlxslpow47pzr4e6y";
    fs::path program_;
};

TEST_F(ConsoleProgram, OneUpdateOfTheEmulatedDeviceExitsWithZero) {
    ShipDatabase();
    const CommandRun outcome = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(outcome.exit, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("Connect the Velmar210."), std::string::npos);
    // A new emulated device: its date block is erased.
    EXPECT_NE(outcome.out.find("Before the update the Velmar210 held no complete database"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Download complete."), std::string::npos);
    EXPECT_NE(outcome.out.find("Upgrade successful !"), std::string::npos);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

TEST_F(ConsoleProgram, AFailedUpdateExitsNonZeroWithItsMessage) {
    BreakThePackageStep();
    const CommandRun outcome = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(outcome.exit, 1) << outcome.out;
    EXPECT_NE(outcome.out.find("a FIFO stands there"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Update Failed."), std::string::npos);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

// A database that cannot be used is told at start, with no device present,
// in plain words with what to do; nothing waits for a device.
TEST_F(ConsoleProgram, ADatabaseThatCannotBeUsedIsToldAtStartWithoutADevice) {
    const fs::path database = dir_.path() / "Velmar210DB_E.txt";
    const fs::path manifest = dir_.path() / "Velmar210DB_E.txt.manifest";
    ShipDatabase();
    std::ifstream in(database, std::ios::binary);
    const std::string good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ifstream manifestIn(manifest);
    const std::string released{std::istreambuf_iterator<char>(manifestIn),
                               std::istreambuf_iterator<char>()};
    // 300 000 cameras, more than the device holds: refused with the words of
    // velmar-db check and velmar-db package.
    std::string tooBig = "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
    char line[64];
    for (int i = 0; i < 300000; ++i) {
        std::snprintf(line, sizeof line, "%d,%.2f,%.2f,1,50,2,90,\n", i, 4.05 + (i % 40) * 0.1,
                      50.05 + (i / 40 % 25) * 0.1);
        tooBig += line;
    }
    std::ofstream(dir_.File("big.txt")) << tooBig;
    const std::string tool = (fs::path(VELMAR_DIST_DIR) / "velmar-db").string();
    ASSERT_EQ(test::RunCommand("'" + tool + "' encrypt " + dir_.File("big.txt") + " " +
                               dir_.File("big_E.txt"))
                  .exit,
              0);
    std::ifstream bigIn(dir_.File("big_E.txt"), std::ios::binary);
    const std::string big{std::istreambuf_iterator<char>(bigIn), std::istreambuf_iterator<char>()};
    const std::string tooBigWhy =
        "line 289517: the camera list holds 300000 cameras; the Velmar210 has room for about "
        "289515";
    const CommandRun check =
        test::RunCommand("'" + tool + "' check " + dir_.File("big.txt") + " 2>&1");
    EXPECT_EQ(check.exit, 1);
    EXPECT_NE(check.out.find(tooBigWhy), std::string::npos) << check.out;
    const CommandRun package = test::RunCommand("'" + tool + "' package " + dir_.File("big.txt") +
                                                " " + dir_.File("big.bin") + " 2>&1");
    EXPECT_EQ(package.exit, 1);
    EXPECT_NE(package.out.find(tooBigWhy), std::string::npos) << package.out;

    struct Case {
        const char* name;
        std::string contents;  // none: no file at all
        std::string why;
        bool given = false;     // named with --database instead of shipped
        bool released = false;  // with the released manifest beside it
    };
    const std::vector<Case> cases = {
        {"missing", "", "it cannot be read: No such file or directory"},
        {"cut by cipher blocks", good.substr(0, good.size() - 320000),
         "the database ends in the middle of line 43268: the file is incomplete"},
        {"cut inside a cipher block", good.substr(0, good.size() - 7),
         "no whole number of cipher blocks"},
        {"cut by cipher blocks, with its manifest", good.substr(0, good.size() - 320000),
         "the database file is incomplete or damaged: it has " +
             std::to_string(good.size() - 320000) + " bytes, its manifest says " +
             std::to_string(good.size()),
         false, true},
        {"only the check block", good.substr(0, 32),
         "it holds no camera list: nothing follows the check block that opens it"},
        {"a plain list", "ID,X,Y\n1,2,3,4,5,6,7,8\n", "it is no encrypted camera database"},
        {"a plain list given", "ID,X,Y\n1,2,3,4,5,6,7,8\n", "it is no encrypted camera database",
         true},
        {"too big for the device", big, tooBigWhy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.given ? dir_.path() / "other_E.txt" : database;
        fs::remove(database);
        fs::remove(manifest);
        if (c.released)
            std::ofstream(manifest) << released;
        if (!c.contents.empty())
            std::ofstream(file, std::ios::binary) << c.contents;
        const CommandRun run = test::RunCommand(
            "timeout -s KILL 30 '" + program_.string() + "' --console" +
            (c.given ? " --database '" + file.string() + "'" : std::string()) + " 2>&1");
        EXPECT_EQ(run.exit, 5) << run.out;
        EXPECT_NE(run.out.find("The camera database cannot be used.\n" + file.string() + ": "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.why), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.given ? "use a complete copy" : "Reinstall the camera database"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Connect the Velmar210."), std::string::npos) << run.out;
        // --version says the same of it.
        const CommandRun version = test::RunCommand(
            "'" + program_.string() + "' --version" +
            (c.given ? " --database '" + file.string() + "'" : std::string()) + " 2>&1");
        EXPECT_EQ(version.exit, 0) << version.out;
        EXPECT_NE(version.out.find(file.string() + ": "), std::string::npos) << version.out;
        EXPECT_NE(version.out.find(c.why), std::string::npos) << version.out;
    }
}

// --database FILE updates from another list: the device holds its package
// (the package velmar-db builds from the same list), its trailer line is told,
// and the update log names it.
TEST_F(ConsoleProgram, AnotherDatabaseGivenIsTheOneProgrammed) {
    const test::ScopedEnv state("XDG_STATE_HOME", (dir_.path() / "state").string());
    const fs::path other = dir_.path() / "other_E.txt";
    const fs::path tool = fs::path(VELMAR_DIST_DIR) / "velmar-db";
    ASSERT_EQ(test::RunCommand("'" + tool.string() + "' sample --records 300 --seed 9 '" +
                               dir_.File("other.txt") + "'")
                  .exit,
              0);
    // A trailer line, left out of the package and told.
    std::ofstream(dir_.File("other.txt"), std::ios::app) << "END OF LIST\n";
    ASSERT_EQ(test::RunCommand("'" + tool.string() + "' encrypt '" + dir_.File("other.txt") +
                               "' '" + other.string() + "'")
                  .exit,
              0);
    ASSERT_EQ(test::RunCommand("'" + tool.string() + "' package '" + dir_.File("other.txt") +
                               "' '" + dir_.File("other.bin") + "'")
                  .exit,
              0);
    const CommandRun run =
        RunProgram(program_, "--console --once --emulate=" + dir_.File("memory.bin") +
                                 " --database " + other.string());
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("The last line of the camera database is left out: line 302: 1 column"),
              std::string::npos)
        << run.out;
    std::ifstream memory(dir_.File("memory.bin"), std::ios::binary);
    const std::string device{std::istreambuf_iterator<char>(memory),
                             std::istreambuf_iterator<char>()};
    std::ifstream packageFile(dir_.File("other.bin"), std::ios::binary);
    const std::string package{std::istreambuf_iterator<char>(packageFile),
                              std::istreambuf_iterator<char>()};
    ASSERT_GE(device.size(), package.size());
    EXPECT_TRUE(device.compare(0, package.size(), package) == 0)
        << "the device does not hold the package of the list given";
    std::ifstream log(dir_.path() / "state" / "velmar210" / "updates.log");
    const std::string line{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    EXPECT_NE(line.find("database=\"" + other.string() + " ("), std::string::npos) << line;
    EXPECT_NE(line.find(", 300 cameras)\""), std::string::npos) << line;
}

// A FIFO in place of the database or of a working file does not hold the
// program: the update fails at once and says what stands where.
TEST_F(ConsoleProgram, AFifoAtAFileNameFailsTheUpdateWithoutWaiting) {
    const fs::path work = dir_.path() / "uqlxslpow47pzr4e6y";
    const std::vector<fs::path> fifos = {dir_.path() / "Velmar210DB_E.txt",
                                         work / "connectTest.dfu", work / "Velmar210DB.dfu",
                                         work / "Date.dfu"};
    for (const fs::path& fifo : fifos) {
        SCOPED_TRACE(fifo.filename().string());
        // The database itself is judged at start, before any device.
        const bool atStart = fifo.filename() == "Velmar210DB_E.txt";
        fs::remove_all(work);
        fs::remove(dir_.path() / "Velmar210DB_E.txt");
        if (fifo.parent_path() == work) {
            ShipDatabase();
            fs::create_directory(work);
            fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        }
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Killed after 30 s: a program that waits at the FIFO fails the test.
        const CommandRun run = test::RunCommand("timeout -s KILL 30 '" + program_.string() +
                                                "' --console --emulate --once");
        EXPECT_EQ(run.exit, atStart ? 5 : 1) << run.out;
        EXPECT_NE(run.out.find(fifo.string()), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("a FIFO stands there"), std::string::npos) << run.out;
        EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)));  // not ours to remove
    }
}

// Each update leaves its line in the update log; a failure says where it is.
TEST_F(ConsoleProgram, TheUpdateLogRecordsEachUpdateAndAFailureNamesIt) {
    const test::ScopedEnv state("XDG_STATE_HOME", (dir_.path() / "state").string());
    const std::string log = (dir_.path() / "state" / "velmar210" / "updates.log").string();
    BreakThePackageStep();
    const CommandRun failed = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(failed.exit, 1) << failed.out;
    EXPECT_NE(failed.out.find("Details are in the update log " + log + "\n"), std::string::npos)
        << failed.out;

    MendThePackageStep();
    const CommandRun good = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(good.exit, 0) << good.out;
    EXPECT_EQ(good.out.find("update log"), std::string::npos) << good.out;

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("serial=\"12345678\" model=\"Velmar210\" before=\"none\" database="),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" result=failed cause=\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("a FIFO stands there"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" result=complete"), std::string::npos) << lines[1];
}

// Without a session's runtime folder the lock and the working folder lie in
// a folder of the user's own; a lock another user left under the old shared
// name in the temporary folder keeps nobody out.
TEST_F(ConsoleProgram, WithoutARuntimeFolderTheUpdateWorksInAFolderOfTheUsersOwn) {
    ShipDatabase();
    const test::TempDir home;
    const test::TempDir temp;
    std::ofstream(temp.File(kInstanceLockName)) << "";
    fs::permissions(temp.File(kInstanceLockName), fs::perms::none, fs::perm_options::replace);
    const fs::path own = home.path() / ".cache" / "velmar210";
    // The device's memory is seen through the emulated device's file.
    const CommandRun outcome =
        test::RunCommand("env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME='" + home.path().string() +
                         "' TMPDIR='" + temp.path().string() + "' '" + program_.string() +
                         "' --console --once --emulate=" + dir_.File("memory.bin"));
    EXPECT_EQ(outcome.exit, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("Upgrade successful !"), std::string::npos) << outcome.out;
    EXPECT_TRUE(fs::is_regular_file(own / kInstanceLockName));
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    // The working folder came and went there, nowhere else.
    EXPECT_FALSE(fs::exists(own / "uqlxslpow47pzr4e6y"));
    std::vector<std::string> inTemp;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.path()))
        inTemp.push_back(entry.path().filename().string());
    EXPECT_EQ(inTemp, std::vector<std::string>{kInstanceLockName});
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The lines of `text` that draw the bar, in order.
std::vector<std::string> BarLines(const std::string& text) {
    std::vector<std::string> bars;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("["))
            bars.push_back(line);
    return bars;
}

// A home the update log cannot be written into: the failed update goes on to
// its end, says once why the log is missing and names no log.
TEST_F(ConsoleProgram, AnUnwritableLogIsToldOnceAndNeverNamed) {
    // A file where the state folder should be: not writeable, even for root.
    const test::TempDir home;
    const std::string state = home.File("state");
    test::WriteText(state, "");
    fs::permissions(state, fs::perms::owner_read);
    const test::ScopedEnv stateHome("XDG_STATE_HOME", state);
    BreakThePackageStep();
    const CommandRun failed = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(failed.exit, 1) << failed.out;
    EXPECT_NE(failed.out.find("Update Failed."), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Details are in the update log"), std::string::npos) << failed.out;
    EXPECT_EQ(Count(failed.out, "The update log cannot be written: " + state), 1u) << failed.out;
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

    MendThePackageStep();
    const CommandRun good = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(good.exit, 0) << good.out;
    EXPECT_EQ(Count(good.out, "The update log cannot be written"), 1u) << good.out;
}

// The device's identity when it is found; a failure's cause in the log's words
// at the end, with the step and the file; each bar reaches 100% once.
TEST_F(ConsoleProgram, AFailureEndsWithItsCause) {
    const test::ScopedEnv state("XDG_STATE_HOME", (dir_.path() / "state").string());
    BreakThePackageStep();
    const CommandRun failed = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(failed.exit, 1) << failed.out;
    const std::size_t found =
        failed.out.find("Velmar210 found: serial 12345678, model Velmar210\n");
    const std::size_t status = failed.out.find("Update Failed.");
    // The cause names the step, the file and what stands in its way.
    const std::size_t cause = failed.out.find(
        "Cause: Unable to prepare the update, the Velmar210 was left as it was: preparing the "
        "write of the database package: cannot write " +
        (work_ / "Velmar210DB.dfu").string() + ": a FIFO stands there\n");
    const std::size_t log = failed.out.find("Details are in the update log ");
    ASSERT_NE(found, std::string::npos) << failed.out;
    ASSERT_NE(cause, std::string::npos) << failed.out;
    EXPECT_LT(found, status);
    EXPECT_LT(status, cause);
    EXPECT_LT(cause, log);
    // The bar is not drawn again under each line that follows it: a bar line
    // is only printed when the bar changed (on a slow machine the bar may be
    // seen on its way, and back at 0% after the failure).
    const std::vector<std::string> bars = BarLines(failed.out);
    ASSERT_FALSE(bars.empty()) << failed.out;
    EXPECT_EQ(bars.front(), "[..............................] 0%") << failed.out;
    for (std::size_t i = 1; i < bars.size(); ++i)
        EXPECT_NE(bars[i], bars[i - 1]) << failed.out;

    MendThePackageStep();
    const CommandRun good = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(good.exit, 0) << good.out;
    EXPECT_EQ(good.out.find("Cause:"), std::string::npos) << good.out;
}

TEST_F(ConsoleProgram, ASecondUpdaterDoesNotStart) {
    ShipDatabase();
    const InstanceLock first;  // this test stands for the updater that runs
    ASSERT_TRUE(first.Held()) << first.Error();
    for (const char* arguments : {"--console --emulate --once"}) {
        const CommandRun second = RunProgram(program_, arguments);
        EXPECT_EQ(second.exit, kAlreadyRunningExit) << arguments;
        EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out;
    }
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

TEST_F(ConsoleProgram, HangUpAndQuitEndTheRunAndRemoveTheWorkingFiles) {
    ShipDatabase();
    // Outside the program folder, which must hold nothing new.
    const test::TempDir outputFolder;
    for (int signal : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        // A file of its own per run: the shell may look before the new run has
        // emptied a shared one, and find the last run's status there.
        const fs::path output = outputFolder.File("output-" + std::to_string(signal));
        // The signal is sent once the updater shows its first status (its
        // handlers are in place by then), wherever the update stands; after
        // ten seconds without it, anyway.
        const std::string script =
            "'" + program_.string() + "' --console --emulate >'" + output.string() +
            "' 2>&1 & pid=$!; n=0; until grep -q 'Connect' '" + output.string() +
            "' 2>/dev/null || [ $n -ge 200 ]; do sleep 0.05; n=$((n+1)); done; kill -" +
            std::to_string(signal) + " $pid; wait $pid; echo $?";
        EXPECT_EQ(ExitAfterSignal(script), "130");
        EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
        EXPECT_FALSE(fs::exists(dir_.path() / "uqlxslpow47pzr4e6y"));
    }
}

TEST_F(ConsoleProgram, TheWindowClosesCleanlyOnTermIntAndHangUp) {
    ShipDatabase();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Sent once the update has made its working folder (or after a few
        // seconds without it): closing removes what the update made.
        const std::string script = "QT_QPA_PLATFORM=offscreen '" + program_.string() +
                                   "' --emulate >/dev/null 2>&1 & pid=$!; n=0; "
                                   "until [ -d '" +
                                   (dir_.path() / "uqlxslpow47pzr4e6y").string() +
                                   "' ] || [ $n -ge 100 ]; do sleep 0.05; n=$((n+1)); done; "
                                   "kill -" +
                                   std::to_string(signal) + " $pid; wait $pid; echo $?";
        EXPECT_EQ(ExitAfterSignal(script), "130");
        EXPECT_FALSE(fs::exists(dir_.path() / "uqlxslpow47pzr4e6y"));
        std::vector<std::string> leftovers = Leftovers();
        std::erase(leftovers, "Velmar210");  // the settings file the window writes
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
}

TEST_F(ConsoleProgram, HelpAndBadArguments) {
    const CommandRun help = RunProgram(program_, "--console --help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("--once"), std::string::npos);
    EXPECT_NE(help.out.find("--emulate"), std::string::npos);

    for (const char* arguments : {"--console --bogus", "--console extra", "--console --timeout 5",
                                  "--console --once --timeout 0", "--console --once --timeout x"}) {
        const CommandRun bad = RunProgram(program_, arguments);
        EXPECT_EQ(bad.exit, 2) << arguments;
        EXPECT_NE(bad.out.find("DFUpdate_corvane: "), std::string::npos) << bad.out;
    }
}

}  // namespace
}  // namespace velmar

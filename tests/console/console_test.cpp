#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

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
    void ShipDatabase() {
        fs::copy_file(fs::path(VELMAR_DIST_DIR) / "Velmar210DB_E.txt",
                      dir_.path() / "Velmar210DB_E.txt");
    }
    // Files besides the program, its configuration and the database.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "DFUpdate_corvane" && name != "DFUpdate_corvane.conf" &&
                name != "Velmar210DB_E.txt" && name != kInstanceLockName)
                names.push_back(name);
        }
        return names;
    }

    test::TempDir dir_;
    const test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};  // the working folder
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
    // No database beside the program.
    const CommandRun outcome = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(outcome.exit, 1) << outcome.out;
    EXPECT_NE(outcome.out.find("Unable to decrypt the database"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Update Failed."), std::string::npos);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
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
        EXPECT_EQ(run.exit, 1) << run.out;
        EXPECT_NE(run.out.find(fifo.string()), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("a FIFO stands there"), std::string::npos) << run.out;
        EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)));  // not ours to remove
    }
}

// Each update leaves its line in the update log; a failure says where it is.
TEST_F(ConsoleProgram, TheUpdateLogRecordsEachUpdateAndAFailureNamesIt) {
    const test::ScopedEnv state("XDG_STATE_HOME", (dir_.path() / "state").string());
    const std::string log = (dir_.path() / "state" / "velmar210" / "updates.log").string();
    const CommandRun failed = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(failed.exit, 1) << failed.out;
    EXPECT_NE(failed.out.find("Details are in the update log " + log + "\n"), std::string::npos)
        << failed.out;

    ShipDatabase();
    const CommandRun good = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(good.exit, 0) << good.out;
    EXPECT_EQ(good.out.find("update log"), std::string::npos) << good.out;

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("serial=\"12345678\" model=\"Velmar210\" before=\"none\" identity="),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" result=failed cause=\"Unable to decrypt the database: "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" result=complete"), std::string::npos) << lines[1];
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

    for (const char* arguments : {"--console --bogus", "--console extra"}) {
        const CommandRun bad = RunProgram(program_, arguments);
        EXPECT_EQ(bad.exit, 2) << arguments;
        EXPECT_NE(bad.out.find("DFUpdate_corvane: "), std::string::npos) << bad.out;
    }
}

}  // namespace
}  // namespace velmar

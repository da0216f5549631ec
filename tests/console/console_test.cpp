#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/console_view.h"
#include "platform/instance_lock.h"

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

struct Outcome {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

Outcome RunProgram(const fs::path& program, const std::string& arguments) {
    Outcome outcome;
    const std::string command = "'" + program.string() + "' " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Runs a shell script that starts the program, signals it and ends with
// "echo $?"; returns what it echoed.
std::string ExitAfterSignal(const std::string& script) {
    std::FILE* pipe = ::popen(script.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char status[16] = {};
    const bool read = std::fgets(status, sizeof status, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? status : "no status";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A program folder of its own: the built program and its configuration, and the
// sample database when asked for.
class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmar-console-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const fs::path dist = VELMAR_DIST_DIR;
        fs::copy_file(dist / "DFUpdate_corvane", dir_ / "DFUpdate_corvane");
        fs::copy_file(dist / "DFUpdate_corvane.conf", dir_ / "DFUpdate_corvane.conf");
        program_ = dir_ / "DFUpdate_corvane";
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);  // the working folder goes here too
    }
    void TearDown() override { fs::remove_all(dir_); }
    void ShipDatabase() {
        fs::copy_file(fs::path(VELMAR_DIST_DIR) / "Velmar210DB_E.txt", dir_ / "Velmar210DB_E.txt");
    }
    // Files besides the program, its configuration and the database.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "DFUpdate_corvane" && name != "DFUpdate_corvane.conf" &&
                name != "Velmar210DB_E.txt" && name != kInstanceLockName)
                names.push_back(name);
        }
        return names;
    }

    fs::path dir_;
    fs::path program_;
};

TEST_F(ConsoleProgram, OneUpdateOfTheEmulatedDeviceExitsWithZero) {
    ShipDatabase();
    const Outcome outcome = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Connect the Velmar210."), std::string::npos);
    EXPECT_NE(outcome.output.find("Download complete."), std::string::npos);
    EXPECT_NE(outcome.output.find("Upgrade successful !"), std::string::npos);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

TEST_F(ConsoleProgram, AFailedUpdateExitsNonZeroWithItsMessage) {
    // No database beside the program.
    const Outcome outcome = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("Unable to decrypt the database"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("Update Failed."), std::string::npos);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

// Each update leaves its line in the update log; a failure says where it is.
TEST_F(ConsoleProgram, TheUpdateLogRecordsEachUpdateAndAFailureNamesIt) {
    const std::string isolated = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    const std::string log = (dir_ / "state" / "velmar210" / "updates.log").string();
    const Outcome failed = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("Details are in the update log " + log + "\n"), std::string::npos)
        << failed.output;

    ShipDatabase();
    const Outcome good = RunProgram(program_, "--console --emulate --once");
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(good.output.find("update log"), std::string::npos) << good.output;

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("serial=\"12345678\" model=\"Velmar210\" identity="), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" result=failed cause=\"Unable to decrypt the database: "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" result=complete"), std::string::npos) << lines[1];
    ::setenv("XDG_STATE_HOME", isolated.c_str(), 1);
}

TEST_F(ConsoleProgram, ASecondUpdaterDoesNotStart) {
    ShipDatabase();
    const InstanceLock first;  // this test stands for the updater that runs
    ASSERT_TRUE(first.Held()) << first.Error();
    for (const char* arguments : {"--console --emulate --once"}) {
        const Outcome second = RunProgram(program_, arguments);
        EXPECT_EQ(second.exitCode, kAlreadyRunningExit) << arguments;
        EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    }
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

TEST_F(ConsoleProgram, HangUpAndQuitEndTheRunAndRemoveTheWorkingFiles) {
    ShipDatabase();
    const fs::path output =
        fs::temp_directory_path() / ("velmar-signal-" + dir_.filename().string());
    for (int signal : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        // The signal is sent once the updater shows its first status (its
        // handlers are in place by then), wherever the update stands.
        const std::string script = "'" + program_.string() + "' --console --emulate >'" +
                                   output.string() + "' 2>&1 & pid=$!; until grep -q 'Connect' '" +
                                   output.string() + "'; do sleep 0.05; done; kill -" +
                                   std::to_string(signal) + " $pid; wait $pid; echo $?";
        EXPECT_EQ(ExitAfterSignal(script), "130");
        EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
        EXPECT_FALSE(fs::exists(dir_ / "uqlxslpow47pzr4e6y"));
    }
    fs::remove(output);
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
                                   (dir_ / "uqlxslpow47pzr4e6y").string() +
                                   "' ] || [ $n -ge 100 ]; do sleep 0.05; n=$((n+1)); done; "
                                   "kill -" +
                                   std::to_string(signal) + " $pid; wait $pid; echo $?";
        EXPECT_EQ(ExitAfterSignal(script), "130");
        EXPECT_FALSE(fs::exists(dir_ / "uqlxslpow47pzr4e6y"));
        std::vector<std::string> leftovers = Leftovers();
        std::erase(leftovers, "Velmar210");  // the settings file the window writes
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
}

TEST_F(ConsoleProgram, HelpAndBadArguments) {
    const Outcome help = RunProgram(program_, "--console --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--once"), std::string::npos);
    EXPECT_NE(help.output.find("--emulate"), std::string::npos);

    for (const char* arguments : {"--console --bogus", "--console extra"}) {
        const Outcome bad = RunProgram(program_, arguments);
        EXPECT_EQ(bad.exitCode, 2) << arguments;
        EXPECT_NE(bad.output.find("DFUpdate_corvane: "), std::string::npos) << bad.output;
    }
}

}  // namespace
}  // namespace velmar

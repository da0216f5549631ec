// The updater's window as a process on an X11 desktop: a second start brings
// the running window to the front, and a display that goes away ends the
// window as a stop would.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>

#include "app/window_activation.h"
#include "desktop_process.h"
#include "devicelink/gpsl.h"
#include "held_window.h"
#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr int kWaitMs = 20000;  // a window manager on a loaded machine
constexpr int kEndMs = 10000;   // "within seconds"

std::string Shell(const std::string& command) {
    return RunCommand(command, ErrorOutput::Merged).out;
}

// The X window whose title names the updater, as xdotool finds it.
std::string UpdaterWindowId() {
    const std::string out = Shell("xdotool search --onlyvisible --name 'Velmar210' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

bool Iconic(const std::string& id) {
    return Shell("xprop -id " + id + " WM_STATE").find("Iconic") != std::string::npos;
}

bool Active(const std::string& id) {
    const std::string out = Shell("xprop -root _NET_ACTIVE_WINDOW");
    const auto match = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
                           .match(QString::fromStdString(out));
    return match.hasMatch() && match.captured(1).toULongLong(nullptr, 16) == std::stoull(id);
}

TEST(DesktopProcess, SecondStartBringsTheRunningWindowToTheFront) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(DistProgram("DFUpdate_corvane"), {"--emulate=" + dir.filePath("memory.bin")});
    ASSERT_TRUE(first.waitForStarted());
    std::string id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(id = UpdaterWindowId()).empty(); }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return ::access(WindowSocketPath().c_str(), F_OK) == 0; }, kWaitMs));

    // Out of sight: iconified, another window active.
    Shell("xdotool windowminimize " + id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Iconic(id); }, kWaitMs));

    QProcess second;
    second.start(DistProgram("DFUpdate_corvane"), {});
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    // Started without a launcher's token: the terminal learns what runs.
    EXPECT_EQ(second.readAllStandardError().toStdString(),
              "DFUpdate_corvane: The Velmar210 updater is already running in a window (process " +
                  std::to_string(first.processId()) + "); it was asked to come to the front.\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Iconic(id) && Active(id); }, kWaitMs))
        << Shell("xprop -id " + id + " WM_STATE; xprop -root _NET_ACTIVE_WINDOW");

    // A second console updater still refuses, and says what runs.
    QProcess console;
    console.start(DistProgram("DFUpdate_corvane"),
                  {"--console", "--once", "--emulate=" + dir.filePath("other.bin")});
    ASSERT_TRUE(console.waitForFinished(kWaitMs));
    EXPECT_EQ(console.exitCode(), 1);
    EXPECT_EQ(console.readAllStandardError().toStdString(),
              "DFUpdate_corvane: The Velmar210 updater is already running in a window (process " +
                  std::to_string(first.processId()) + ").\n");

    first.terminate();
    ASSERT_TRUE(Ends(first, kEndMs));
    EXPECT_EQ(first.exitCode(), 130);
    EXPECT_TRUE(InstanceLockIsFree(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()));
}

// The updater's windows on the screen: the frame, and a box or dialog of it.
int VisibleUpdaterWindows() {
    const std::string out =
        Shell("xdotool search --onlyvisible --class DFUpdate_corvane 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// SIGTERM ends the window within seconds whatever it shows: the question that
// Alt+F4 (through the window manager) asks while the device is written, or a
// settings dialog, both during an update, which the signal stops: the device is
// left without a date.
TEST(DesktopProcess, SigtermEndsTheWindowWhateverItShows) {
    VELMAR_REQUIRE_EMULATION();
    struct Case {
        const char* shows;
        const char* keys;
    };
    const Case cases[] = {
        {"the close question", "alt+F4"},
        {"the language dialog", "ctrl+l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString memory = dir.filePath("memory.bin");
        QProcess window;
        window.start(DistProgram("velmar-emu-run"), {"--memory", memory, "--poll-timeout", "5",
                                                     "--", DistProgram("DFUpdate_corvane")});
        ASSERT_TRUE(window.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return PackageBeingWritten(MemoryFile(memory.toStdString())) ||
                       window.state() == QProcess::NotRunning;
            },
            kWaitMs * 3));
        ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();
        const std::string id = UpdaterWindowId();
        ASSERT_FALSE(id.empty());
        Shell("xdotool windowactivate --sync " + id + "; xdotool key --clearmodifiers " + c.keys);
        ASSERT_TRUE(QTest::qWaitFor([] { return VisibleUpdaterWindows() == 2; }, kWaitMs))
            << c.shows << " did not open";
        EXPECT_EQ(window.state(), QProcess::Running);

        window.terminate();
        ASSERT_TRUE(Ends(window, kEndMs)) << "SIGTERM did not end the window";
        EXPECT_EQ(window.exitCode(), 130) << window.readAllStandardError().toStdString();
        EXPECT_TRUE(InstanceLockIsFree(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()));
        ExpectMemoryAsAfterAStop(MemoryFile(memory.toStdString()));
    }
}

// A private X server of the test's own, so that it can be ended under the window.
class PrivateDisplay {
public:
    // False when the server did not come up.
    bool Start() {
        if (!dir_.isValid())
            return false;
        // Xvfb writes its display number to fd 3 once it accepts connections.
        server_.start(QStringLiteral("sh"),
                      {"-c", "exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>'" +
                                 dir_.filePath("display") + "' 2>/dev/null"});
        if (!server_.waitForStarted())
            return false;
        const bool up = QTest::qWaitFor(
            [&] {
                QFile file(dir_.filePath("display"));
                if (file.open(QIODevice::ReadOnly))
                    name_ = QString::fromLatin1(file.readAll()).trimmed();
                return !name_.isEmpty();
            },
            kWaitMs);
        name_.prepend(QLatin1Char(':'));
        return up;
    }
    ~PrivateDisplay() { End(); }

    const QString& Name() const { return name_; }
    // The environment of a window on this display whose runtime and state
    // folders are `folder`.
    QProcessEnvironment WindowEnvironment(const QString& folder) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        env.insert("XDG_RUNTIME_DIR", folder);
        env.insert("XDG_STATE_HOME", folder);
        return env;
    }
    void End() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished();
    }

private:
    QTemporaryDir dir_;
    QProcess server_;
    QString name_;
};

// The window ends, lets go of its lock and leaves the device as a stop does
// when its display goes away: while it waits for the device to be unplugged,
// and in the middle of an update (a device that asks for slow polls).
TEST(DesktopProcess, ALostDisplayEndsTheWindowAsAStop) {
    VELMAR_REQUIRE_EMULATION();
    enum class When { WaitingForADevice, WaitingForTheDeviceToGo, DuringTheUpdate };
    struct Case {
        const char* name;
        When when;
        QStringList device;  // velmar-emu-run's options besides the memory file
    };
    const Case cases[] = {
        {"waiting for a device", When::WaitingForADevice, {"--unplugged"}},
        {"waiting for the device to go", When::WaitingForTheDeviceToGo, {}},
        // Slow polls keep the update going for a while.
        {"during the update", When::DuringTheUpdate, {"--poll-timeout", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateDisplay display;
        ASSERT_TRUE(display.Start()) << "Xvfb did not start";
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QString memory = runtime.filePath("memory.bin");
        QProcess window;
        window.setProcessEnvironment(display.WindowEnvironment(runtime.path()));
        const auto log = [&] {
            const QString path = runtime.filePath("velmar210/updates.log");
            return QFile::exists(path) ? ReadText(path.toStdString()) : std::string();
        };
        window.start(DistProgram("velmar-emu-run"),
                     QStringList{"--memory", memory} + c.device +
                         QStringList{"--", DistProgram("DFUpdate_corvane")});
        ASSERT_TRUE(window.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                bool there = false;
                switch (c.when) {
                    case When::WaitingForADevice:
                        // The window is up once it listens for a second start.
                        there = QFile::exists(runtime.filePath(kWindowSocketName));
                        break;
                    case When::WaitingForTheDeviceToGo:
                        there = log().find("result=complete") != std::string::npos;
                        break;
                    case When::DuringTheUpdate:
                        there = PackageBeingWritten(MemoryFile(memory.toStdString()));
                        break;
                }
                return there || window.state() == QProcess::NotRunning;
            },
            kWaitMs * 3))
            << "the update did not get there";
        ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();

        display.End();
        ASSERT_TRUE(Ends(window, kEndMs)) << "the window outlived its display";
        const std::string err = window.readAllStandardError().toStdString();
        EXPECT_EQ(window.exitCode(), 1) << err;
        EXPECT_NE(err.find("the display is gone"), std::string::npos) << err;
        EXPECT_TRUE(InstanceLockIsFree(runtime.path().toStdString()));
        const std::vector<std::uint8_t> after = MemoryFile(memory.toStdString());
        switch (c.when) {
            case When::WaitingForADevice:
                ASSERT_EQ(after.size(), 4u * 1024 * 1024);
                EXPECT_FALSE(DateWritten(after));
                EXPECT_EQ(after[0], 0xFF) << "the device was written";
                continue;
            case When::WaitingForTheDeviceToGo:
                EXPECT_TRUE(DateWritten(after)) << "a complete device stays complete";
                continue;
            case When::DuringTheUpdate:
                break;
        }
        ExpectMemoryAsAfterAStop(after);
        EXPECT_NE(log().find("result=stopped"), std::string::npos) << log();
    }
}

// The display lost while the device is written, its request held: the window
// waits for the stop, which ends the operation, writes the update log's line
// and removes the working files. A device that does not answer is given up
// once the bound has passed: the working files go all the same, and the window
// says what state the device is in.
TEST(DesktopProcess, ALostDisplayWaitsForTheStopWithinABound) {
    struct Case {
        const char* name;
        bool stopReleases;  // the held request goes on once the stop comes
        int boundMs;
        const char* said;
        bool logged;
    };
    const Case cases[] = {
        {"the request ends with the stop", true, 10000,
         "DFUpdate_corvane: the display is gone; the update was stopped\n", true},
        {"the device does not answer", false, 300,
         "DFUpdate_corvane: the display is gone; the update did not stop within 300 ms: the "
         "Velmar210's memory was changed and its date not seen written: it holds an incomplete "
         "database and must be updated again; the working files were removed\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateDisplay display;
        ASSERT_TRUE(display.Start()) << "Xvfb did not start";
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QString memory = runtime.filePath("memory.bin");
        const QString marker = runtime.filePath("held");
        QProcess window;
        window.setProcessEnvironment(display.WindowEnvironment(runtime.path()));
        window.start(QCoreApplication::applicationFilePath(),
                     {kHeldWindowArgument, memory, marker, QString::number(c.boundMs),
                      c.stopReleases ? "1" : "0"});
        ASSERT_TRUE(window.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFile::exists(marker) || window.state() == QProcess::NotRunning; },
            kWaitMs * 3))
            << "the update was not held";
        ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();

        display.End();
        ASSERT_TRUE(Ends(window, kEndMs)) << "the window outlived its display";
        const std::string err = window.readAllStandardError().toStdString();
        EXPECT_EQ(window.exitCode(), 1) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        ExpectMemoryAsAfterAStop(MemoryFile(memory.toStdString()));
        EXPECT_FALSE(QFileInfo::exists(runtime.filePath(
            QString::fromLatin1(kWorkDirName.data(), static_cast<qsizetype>(kWorkDirName.size())))))
            << "a working file is left";
        const QString logPath = runtime.filePath("velmar210/updates.log");
        const std::string log =
            QFile::exists(logPath) ? ReadText(logPath.toStdString()) : std::string();
        // A worker that still waits for the device cannot finish its line.
        EXPECT_EQ(log.find("result=stopped") != std::string::npos, c.logged) << log;
    }
}

}  // namespace
}  // namespace velmar::test

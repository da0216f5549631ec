// A whole update in the window under a headless weston, and the window's end
// by a signal and by the compositor going away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "desktop_process.h"
#include "support/emu_run.h"

namespace velmar::test {
namespace {

constexpr int kWaitMs = 60000;  // a whole update on a loaded machine
constexpr int kEndMs = 10000;   // "within seconds"
const QString kSocket = QStringLiteral("velmar-weston");

class WaylandWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        runtime_ = dir_.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime_));
        ::chmod(runtime_.toLocal8Bit().constData(), 0700);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("DISPLAY"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = dir_.filePath(QLatin1String(name));
            QDir().mkpath(folder);
            env_.insert(QLatin1String(name), folder);
        }
        compositor_.setProcessEnvironment(env_);
        compositor_.start(QStringLiteral("weston"),
                          {"--backend=headless-backend.so", "--socket=" + kSocket, "--idle-time=0",
                           "--log=" + dir_.filePath("weston.log")});
        ASSERT_TRUE(compositor_.waitForStarted());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QFileInfo::exists(runtime_ + "/" + kSocket); }, kWaitMs))
            << "weston did not start";
    }
    void TearDown() override {
        window_.kill();
        window_.waitForFinished();
        compositor_.kill();
        compositor_.waitForFinished();
    }

    // The updater's window on the compositor, with the emulated device's
    // memory in `memory`, until `ready` holds for that memory, or by default
    // until the update log records a complete update. With `slowPolls`, the
    // device is emulated on the USB path, asking for a poll time-out after
    // each block.
    void UpdateInTheWindow(const QString& memory,
                           bool (*ready)(const std::vector<std::uint8_t>&) = nullptr,
                           bool slowPolls = false) {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), kSocket);
        window_.setProcessEnvironment(env);
        if (slowPolls)
            window_.start(DistProgram("velmar-emu-run"), {"--memory", memory, "--poll-timeout", "5",
                                                          "--", DistProgram("DFUpdate_corvane")});
        else
            window_.start(DistProgram("DFUpdate_corvane"), {"--emulate=" + memory});
        ASSERT_TRUE(window_.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const bool there = ready != nullptr
                                       ? ready(MemoryFile(memory.toStdString()))
                                       : UpdateLog().find("result=complete") != std::string::npos;
                return there || window_.state() == QProcess::NotRunning;
            },
            kWaitMs));
        ASSERT_EQ(window_.state(), QProcess::Running)
            << window_.readAllStandardError().toStdString();
    }

    std::string UpdateLog() {
        const QString path = dir_.filePath(QStringLiteral("XDG_STATE_HOME/velmar210/updates.log"));
        return QFileInfo::exists(path) ? ReadText(path.toStdString()) : std::string();
    }

    QTemporaryDir dir_;
    QString runtime_;
    QProcessEnvironment env_;
    QProcess compositor_;
    QProcess window_;
};

TEST_F(WaylandWindowTest, UpdatesTheDeviceShowsItselfAgainAndEndsOnASignal) {
    const QString memory = dir_.filePath(QStringLiteral("memory.bin"));
    UpdateInTheWindow(memory);
    // A second start asks the running window to the front and ends.
    QProcess second;
    second.setProcessEnvironment(window_.processEnvironment());
    second.start(DistProgram("DFUpdate_corvane"), {});
    ASSERT_TRUE(second.waitForFinished(kEndMs));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    window_.terminate();
    ASSERT_TRUE(Ends(window_, kEndMs)) << "SIGTERM did not end the window";
    EXPECT_EQ(window_.exitCode(), 130) << window_.readAllStandardError().toStdString();
    EXPECT_TRUE(InstanceLockIsFree(runtime_.toStdString()));
    EXPECT_TRUE(DateWritten(MemoryFile(memory.toStdString())));
}

// The compositor going away stops the update as a signal would: noticed on a
// thread of Qt's, the stop still runs on the window's thread, so the update
// log records it and the device is left without a date.
TEST_F(WaylandWindowTest, EndsWhenTheCompositorGoesAway) {
    const bool slowUpdate = EmulationUnavailable().empty();
    const QString memory = dir_.filePath(QStringLiteral("memory.bin"));
    UpdateInTheWindow(memory, slowUpdate ? PackageBeingWritten : nullptr, slowUpdate);
    compositor_.kill();
    ASSERT_TRUE(Ends(window_, kEndMs)) << "the window outlived its compositor";
    const std::string err = window_.readAllStandardError().toStdString();
    EXPECT_EQ(window_.exitCode(), 1) << err;
    EXPECT_NE(err.find("the display is gone; the update was stopped"), std::string::npos) << err;
    EXPECT_TRUE(InstanceLockIsFree(runtime_.toStdString()));
    if (!slowUpdate) {
        EXPECT_TRUE(DateWritten(MemoryFile(memory.toStdString())));
        GTEST_SKIP() << "only while waiting: " << EmulationUnavailable();
    }
    ExpectMemoryAsAfterAStop(MemoryFile(memory.toStdString()));
    EXPECT_NE(UpdateLog().find("result=stopped"), std::string::npos) << UpdateLog();
}

}  // namespace
}  // namespace velmar::test

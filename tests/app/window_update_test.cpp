// Whole updates in the window against the emulated Velmar210, and closing the
// window at any moment of one.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/dfupdate_app.h"
#include "app/language.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/resource_module.h"
#include "platform/usb/emulated/emulation.h"
#include "support/scoped_port.h"
#include "workflow/update_state.h"

namespace {

namespace fs = std::filesystem;

// Generous: a whole update takes a second or two; the limit only stops a hang.
constexpr int kLimitMs = 120000;

class WindowUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const fs::path folder = dir_.path().toStdString();
        for (const char* name : {"Velmar210DB_E.txt", "DFUpdate_corvane.conf"})
            fs::copy_file(fs::path(VELMAR_DIST_DIR) / name, folder / name);
        velmar::ResetGpsl((folder / "DFUpdate_corvane").string());
        g_gpsl.m_workDir = (folder / "work").string();
        emulation_ = std::make_unique<velmar::EmulationSession>();
    }

    void TearDown() override {
        app_.reset();  // closes the window, ends the worker
        emulation_.reset();
    }

    // The window with timers that tick as fast as the event loop turns.
    CMainFrame& Start() {
        app_ = std::make_unique<CDFUpdate_corvaneApp>();
        CMainFrame::Options options;
        options.view.timerPeriodOverrideMs = 0;
        options.emulatedDevice = &emulation_->Device();
        EXPECT_TRUE(app_->InitInstance(options));
        return *app_->frame();
    }

    static bool StatusIs(const char* text) { return g_gpsl.m_status.Get() == text; }

    // Whichever module the window makes current is undone afterwards.
    const velmar::test::ScopedPort<velmar::SetResourceModule> strings_{nullptr};
    QTemporaryDir dir_;
    std::unique_ptr<velmar::EmulationSession> emulation_;
    std::unique_ptr<CDFUpdate_corvaneApp> app_;
};

TEST_F(WindowUpdateTest, UpdatesOneDeviceAfterTheOther) {
    CMainFrame& frame = Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return StatusIs("Download complete.") &&
                   g_progressBar.GetWindowText() == "Upgrade successful !";
        },
        kLimitMs))
        << "status '" << g_gpsl.m_status.Get() << "', bar '" << g_progressBar.GetWindowText()
        << "'";
    EXPECT_EQ(g_progressBar.GetPos(), 100);
    EXPECT_FALSE(frame.plugAction()->isEnabled());

    // Unplugging from the context menu starts the next round; plugging in updates again.
    frame.unplugAction()->trigger();
    EXPECT_FALSE(emulation_->Device().IsPlugged());
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Connect the Velmar210."); }, kLimitMs));
    frame.plugAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Download complete."); }, kLimitMs));
    // The working files are gone after each update.
    EXPECT_FALSE(fs::exists(g_gpsl.m_baseDir + "Velmar210DB.bin"));
    EXPECT_FALSE(fs::exists(g_gpsl.m_baseDir + "Velmar210DB.dfu"));
}

// A device unplugged while it is written: the failure stays in sight while the
// window waits, over a bar in its usual colours, until the next device starts.
TEST_F(WindowUpdateTest, FailureStaysInSightUntilTheNextDeviceStarts) {
    velmar::Velmar210Faults faults;
    faults.unplugAtByte = 64 * 1024;
    emulation_->Device().SetFaults(faults);
    CMainFrame& frame = Start();
    CDFUpdate_corvaneView& view = *frame.view();
    // The status report of the failed operation waits for its OK; it runs
    // modally, so a timer reads the bar and closes the box from inside it.
    bool reported = false;
    velmar::ColorRef reportColor = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = view.boxes().OpenBox()) {
            reported = true;
            reportColor = g_progressBar.state().m_barColor;
            box->close();
            poll.stop();
        }
    });
    poll.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, kLimitMs));
    EXPECT_EQ(reportColor, velmar::kRed);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return StatusIs("Connect the Velmar210.") &&
                   g_progressBar.state().m_barColor != velmar::kRed;
        },
        kLimitMs))
        << "status '" << g_gpsl.m_status.Get() << "'";
    EXPECT_EQ(view.ShownStatus(), "Update Failed.\nConnect the Velmar210.");
    const CTextProgressCtrl::State usual;
    const CTextProgressCtrl::State bar = g_progressBar.state();
    EXPECT_EQ(bar.m_barColor, usual.m_barColor);
    EXPECT_EQ(bar.m_backColor, usual.m_backColor);
    EXPECT_EQ(bar.m_textColor, usual.m_textColor);
    EXPECT_EQ(bar.m_barTextColor, usual.m_barTextColor);
    EXPECT_EQ(bar.m_pos, 0);

    emulation_->Device().SetFaults({});
    emulation_->Device().Plug();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Download complete."); }, kLimitMs));
    EXPECT_EQ(view.ShownStatus(), "Download complete.");
    frame.unplugAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Connect the Velmar210."); }, kLimitMs));
    EXPECT_EQ(view.ShownStatus(), "Connect the Velmar210.") << "a success is not kept";
}

TEST_F(WindowUpdateTest, ClosesWhileTheWorkerWaitsForADevice) {
    emulation_->Device().Unplug();
    CMainFrame& frame = Start();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Connect the Velmar210."); }, kLimitMs));
    frame.close();  // ends and joins the worker before it returns
    EXPECT_EQ(g_updateState.load(), WaitRemoval);
    EXPECT_FALSE(frame.view()->IsTimerRunning(0));
}

TEST_F(WindowUpdateTest, ClosesWhileTheDeviceIsProgrammed) {
    CMainFrame& frame = Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return g_updateState.load() == Program && g_deviceIncomplete.load() != 0; },
        kLimitMs));
    bool asked = false;
    frame.m_confirmClose = [&](const QString&) { return asked = true; };
    frame.close();
    EXPECT_TRUE(asked);  // the device was being written
    EXPECT_EQ(g_updateState.load(), WaitRemoval);
    // The window can go at once, and the process could end: nothing waits any more.
    app_.reset();
    EXPECT_EQ(g_progressBar.window(), nullptr);
}

TEST_F(WindowUpdateTest, ClosesWhileTheWorkerShowsAMessageBox) {
    // A database that cannot be read makes the worker show a box and wait for it.
    fs::remove(g_gpsl.m_baseDir + "Velmar210DB_E.txt");
    CMainFrame& frame = Start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame.view()->boxes().OpenBox() != nullptr; }, kLimitMs));
    frame.close();
    EXPECT_EQ(g_updateState.load(), WaitRemoval);
}

}  // namespace

// Whole updates in the window against the emulated Velmar210, and closing the
// window at any moment of one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/announcer.h"
#include "app/dfupdate_app.h"
#include "app/language.h"
#include "app/status_text.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/database_source.h"
#include "devicelink/device_memory.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "held_requests.h"
#include "platform/clock.h"
#include "platform/resource_module.h"
#include "platform/usb/emulated/emulation.h"
#include "platform/velmar210_identity.h"
#include "support/scoped_port.h"
#include "support/test_support.h"
#include "workflow/update_log.h"
#include "workflow/update_state.h"

namespace {

namespace fs = std::filesystem;

// Generous: a whole update takes a second or two; the limit only stops a hang,
// well under the test program's own limit, so that the hang reports its status.
constexpr int kLimitMs = 60000;
constexpr std::uint32_t kMemorySize = 4 * 1024 * 1024;

class WindowUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const fs::path folder = dir_.path().toStdString();
        for (const char* name :
             {"Velmar210DB_E.txt", "Velmar210DB_E.txt.manifest", "DFUpdate_corvane.conf"})
            fs::copy_file(fs::path(VELMAR_DIST_DIR) / name, folder / name);
        FreshProgram();
        emulation_ = std::make_unique<velmar::EmulationSession>();
        held_ = std::make_unique<velmar::test::HeldRequests>(velmar::CurrentUsbBackend());
        previousBackend_ = velmar::SetUsbBackend(held_.get());
    }

    void TearDown() override {
        held_->ReleaseAll();
        app_.reset();  // closes the window, ends the worker
        velmar::SetUsbBackend(previousBackend_);
        held_.reset();
        emulation_.reset();
    }

    // The program's state as a new process has it.
    void FreshProgram() {
        const fs::path folder = dir_.path().toStdString();
        velmar::ResetGpsl((folder / "DFUpdate_corvane").string());
        g_gpsl.m_workDir = (folder / "work").string();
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
    // The date the updates write, the same for every run.
    velmar::FixedClock clock_{velmar::CalendarDate{2026, 5, 4}};
    const velmar::test::ScopedPort<velmar::SetClock> clockPort_{&clock_};
    std::unique_ptr<velmar::EmulationSession> emulation_;
    // Every request of the updates passes here; nothing is held unless a test asks.
    std::unique_ptr<velmar::test::HeldRequests> held_;
    velmar::UsbBackend* previousBackend_ = nullptr;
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

// Two Velmar210s plugged in: both are updated without unplugging, and the
// reader finds under each result the device it belongs to and how many wait;
// each result, success too, stays readable until the next one replaces it,
// in the order of the updates. (The change events themselves reach a screen
// reader through AT-SPI in a real display, atspi/follow_update.py.)
TEST_F(WindowUpdateTest, TwoDevicesAreUpdatedAndEachResultNamesItsDevice) {
    velmar::Velmar210Config second;
    second.serial = "22222222";
    velmar::Velmar210Device& other = emulation_->AddDevice(second);
    CMainFrame& frame = Start();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(frame.view()->statusText());
    ASSERT_NE(face, nullptr);
    // What a reader finds under the status at each turn of the event loop.
    std::vector<std::string> heard;
    bool askedBetween = false;  // "Connect the Velmar210." while the second one waited
    const auto hear = [&] {
        if (!heard.empty() && frame.view()->ShownStatus() == "Connect the Velmar210.")
            askedBetween = true;
        const std::string note = face->text(QAccessible::Description).toStdString();
        if (note.starts_with("Velmar210 ") && (heard.empty() || heard.back() != note))
            heard.push_back(note);
    };
    const auto dated = [](velmar::Velmar210Device& device) {
        return device.ReadMemory(1, velmar::device_memory::kDateAddress, 1)[0] != 0xFF;
    };
    // While the second device is updated, the first one's result stays readable.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            hear();
            return face->text(QAccessible::Description) ==
                   "Velmar210 12345678: Download complete. One more connected Velmar210 waits "
                   "for its update.";
        },
        kLimitMs))
        << face->text(QAccessible::Description).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            hear();
            return dated(other) && dated(emulation_->Device()) &&
                   face->text(QAccessible::Name) == "Download complete." &&
                   face->text(QAccessible::Description) ==
                       "Velmar210 22222222: Download complete. 2 of 2 Velmar210s updated.";
        },
        kLimitMs))
        << face->text(QAccessible::Description).toStdString();
    // Both stay plugged in: neither is updated again.
    QTest::qWait(300);
    EXPECT_FALSE(askedBetween) << "the second device was asked for while it was there";
    // The last result, and under it the summary of both.
    EXPECT_EQ(face->text(QAccessible::Description),
              "Velmar210 22222222: Download complete. 2 of 2 Velmar210s updated.");
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "Velmar210 12345678: Download complete. One more "
                         "connected Velmar210 waits for its update.",
                         "Velmar210 22222222: Download complete. 2 of 2 Velmar210s updated."}));
    EXPECT_EQ(frame.view()->announcer()->said(), "2 of 2 Velmar210s updated.");
}

// A device that fails while it is written and is then unplugged: the failure
// stays in sight while the window waits, over a bar in its usual colours,
// until the next device starts. (One unplugged while it is written is waited
// for instead: it is no failure yet.)
TEST_F(WindowUpdateTest, FailureStaysInSightUntilTheNextDeviceStarts) {
    velmar::Velmar210Faults faults;
    faults.writeErrorAt = 64 * 1024;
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
    ASSERT_TRUE(QTest::qWaitFor([] { return g_updateState.load() == WaitRemoval; }, kLimitMs));
    emulation_->Device().Unplug();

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

std::vector<std::uint8_t> Memory(velmar::Velmar210Device& device) {
    return device.ReadMemory(velmar::device_memory::kTarget, 0, kMemorySize);
}

using velmar::test::DfuRequestSeen;
using velmar::test::HeldRequests;

// The points of an update where the device's database is incomplete: the
// package being erased (one erase done), written (one block written) and read
// back.
void HoldWhileTheDeviceIsIncomplete(HeldRequests& held) {
    held.HoldAt("erasing", [erases = 0](const DfuRequestSeen& r) mutable {
        return r.IsEraseCommand() && ++erases == 2;
    });
    held.HoldAt("writing", [blocks = 0](const DfuRequestSeen& r) mutable {
        return r.IsDataBlock(velmar::DfuRequest::Dnload) && ++blocks == 2;
    });
    held.HoldAt("verifying",
                [](const DfuRequestSeen& r) { return r.IsDataBlock(velmar::DfuRequest::Upload); });
}

// Closing asks from the first change of the device's memory until its date is
// written; "No" lets the update run to its end: read back and found equal by
// the updater, dated, the identity untouched. Once the date is written,
// closing asks nothing.
TEST_F(WindowUpdateTest, ClosingAsksWhileTheDeviceIsIncompleteAndNoLetsTheUpdateFinish) {
    const std::vector<std::uint8_t> untouched = Memory(emulation_->Device());
    HoldWhileTheDeviceIsIncomplete(*held_);
    CMainFrame& frame = Start();
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    std::vector<QString> questions;
    frame.m_confirmClose = [&](const QString& question) {
        questions.push_back(question);
        return false;
    };
    for (const char* phase : {"erasing", "writing", "verifying"}) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !held_->HeldAt().empty(); }, kLimitMs));
        ASSERT_EQ(held_->HeldAt(), phase);
        EXPECT_FALSE(frame.close());
        EXPECT_TRUE(frame.isVisible());
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(questions.front().contains(QStringLiteral("incomplete database")))
            << questions.front().toStdString();
        questions.clear();
        held_->Release();
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Download complete."); }, kLimitMs))
        << g_gpsl.m_status.Get();
    const std::vector<std::uint8_t> memory = Memory(emulation_->Device());
    const auto date = memory.begin() + velmar::device_memory::kDateAddress;
    EXPECT_EQ(std::string(date, date + 8), "04.05.26");
    const auto identity = velmar::Velmar210Identity::kAddress;
    EXPECT_TRUE(std::equal(memory.begin() + identity, memory.end(), untouched.begin() + identity))
        << "the identity block was changed";

    EXPECT_TRUE(frame.close());
    EXPECT_TRUE(questions.empty()) << "asked after the date was written";
}

// Closing before anything was changed asks nothing and leaves the memory as it
// was; "Yes" while the package is written stops the update, with the date
// block left erased (no complete database) and the identity untouched.
TEST_F(WindowUpdateTest, ClosingStopsTheUpdateSafely) {
    struct Case {
        const char* phase;
        HeldRequests::Point point;
        bool asks;
    };
    const Case cases[] = {
        {"reading the identity",
         [](const DfuRequestSeen& r) { return r.IsDataBlock(velmar::DfuRequest::Upload); }, false},
        {"writing",
         [blocks = 0](const DfuRequestSeen& r) mutable {
             return r.IsDataBlock(velmar::DfuRequest::Dnload) && ++blocks == 3;
         },
         true},
    };
    const std::vector<std::uint8_t> untouched = Memory(emulation_->Device());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        emulation_->Device().StoreMemory(velmar::device_memory::kTarget, 0, untouched);
        held_->HoldAt(c.phase, c.point);
        CMainFrame& frame = Start();
        frame.setAttribute(Qt::WA_DeleteOnClose, false);
        int asked = 0;
        frame.m_confirmClose = [&](const QString&) { return ++asked, true; };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !held_->HeldAt().empty(); }, kLimitMs));
        ASSERT_EQ(held_->HeldAt(), c.phase);
        EXPECT_TRUE(frame.close());
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        EXPECT_EQ(g_updateState.load(), WaitRemoval);
        app_.reset();  // nothing waits any more: the window goes at once

        const std::vector<std::uint8_t> memory = Memory(emulation_->Device());
        if (!c.asks) {
            EXPECT_TRUE(memory == untouched) << "the device was changed";
            continue;
        }
        const auto dateBlock = memory.begin() + velmar::device_memory::kDateAddress;
        EXPECT_TRUE(std::all_of(dateBlock, dateBlock + velmar::device_memory::kDateLength,
                                [](std::uint8_t b) { return b == 0xFF; }))
            << "a date stands over an incomplete package";
        const auto identity = velmar::Velmar210Identity::kAddress;
        EXPECT_TRUE(
            std::equal(memory.begin() + identity, memory.end(), untouched.begin() + identity))
            << "the identity block was changed";
    }
}

TEST_F(WindowUpdateTest, ClosesWhileTheWorkerShowsAMessageBox) {
    // A FIFO where the package's DfuSe file goes makes the worker show a box
    // and wait for it.
    fs::create_directory(g_gpsl.m_workDir);
    fs::permissions(g_gpsl.m_workDir, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::mkfifo((g_gpsl.m_workDir + "/Velmar210DB.dfu").c_str(), 0600), 0);
    CMainFrame& frame = Start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame.view()->boxes().OpenBox() != nullptr; }, kLimitMs));
    frame.close();
    EXPECT_EQ(g_updateState.load(), WaitRemoval);
}

// A database cut short is told in the status as soon as the window is up, in
// plain words with what to do; no device is waited for and nothing reaches
// the emulated device.
TEST_F(WindowUpdateTest, ADatabaseCutShortIsToldAtStartAndNoDeviceIsUpdated) {
    const fs::path database = g_gpsl.m_baseDir + "Velmar210DB_E.txt";
    fs::resize_file(database, fs::file_size(database) - 320000);
    const std::vector<std::uint8_t> untouched = emulation_->Device().ReadMemory(1, 0, 0x400000);
    CMainFrame& frame = Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return g_gpsl.m_status.Get().rfind("The camera database cannot be used.\n", 0) == 0; },
        kLimitMs))
        << g_gpsl.m_status.Get();
    // Its manifest tells the cut at once.
    EXPECT_NE(g_gpsl.m_status.Get().find(database.string() +
                                         ": the database file is incomplete or damaged: it has "),
              std::string::npos)
        << g_gpsl.m_status.Get();
    EXPECT_NE(g_gpsl.m_status.Get().find("Reinstall the camera database"), std::string::npos);
    // The verdict came before the worker would have started: it never does.
    EXPECT_EQ(frame.view()->boxes().OpenBox(), nullptr);
    EXPECT_TRUE(emulation_->Device().ReadMemory(1, 0, 0x400000) == untouched);
}

// Once the database passed at start, the About box says which one the
// updates use.
TEST_F(WindowUpdateTest, TheAboutBoxNamesTheDatabaseInUse) {
    velmar::SetDatabaseSummary({});
    Start();
    ASSERT_TRUE(QTest::qWaitFor([] { return !velmar::DatabaseSummaryText().empty(); }, kLimitMs));
    velmar::AboutDialog about(nullptr);
    ASSERT_TRUE(about.Create());
    const auto* label = about.findChild<QLabel*>(QStringLiteral("database"));
    ASSERT_NE(label, nullptr);
    const std::string text = label->text().toStdString();
    EXPECT_EQ(text.rfind("Camera database: " + g_gpsl.m_baseDir + "Velmar210DB_E.txt (", 0), 0u)
        << text;
    EXPECT_NE(text.find(", 50000 cameras)"), std::string::npos) << text;
    EXPECT_TRUE(about.rect().contains(label->geometry()));
    about.close();
    velmar::SetDatabaseSummary({});
}

// The database replaced while the window is open (a package upgrade after
// the start's check): the device gets the new file's package, and the update
// log and the About box name that file, not the one checked at start.
TEST_F(WindowUpdateTest, ADatabaseReplacedAfterTheStartIsTheOneProgrammedAndNamed) {
    const fs::path folder = dir_.path().toStdString();
    const std::string tool = (fs::path(VELMAR_DIST_DIR) / "velmar-db").string();
    const std::string list = (folder / "new.txt").string();
    const std::string encrypted = (folder / "new_E.txt").string();
    const std::string package = (folder / "new.bin").string();
    for (const std::string& command :
         {tool + " sample --records 1200 --seed 7 " + list,
          tool + " encrypt " + list + " " + encrypted, tool + " package " + list + " " + package}) {
        const velmar::test::CommandRun run = velmar::test::RunCommand(command);
        ASSERT_EQ(run.exit, 0) << command << ": " << run.out;
    }
    velmar::SetDatabaseSummary({});
    emulation_->Device().Unplug();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Connect the Velmar210."); }, kLimitMs));
    EXPECT_NE(velmar::DatabaseSummaryText().find(", 50000 cameras)"), std::string::npos);
    // Replaced as a package manager does it: new files renamed over the old,
    // the database and the manifest that proves it whole.
    fs::rename(encrypted + ".manifest", folder / "Velmar210DB_E.txt.manifest");
    fs::rename(encrypted, folder / "Velmar210DB_E.txt");
    // Earlier tests of this program may have written their lines.
    const std::size_t logBefore =
        fs::exists(velmar::UpdateLogPath()) ? fs::file_size(velmar::UpdateLogPath()) : 0;
    emulation_->Device().Plug();
    ASSERT_TRUE(QTest::qWaitFor([] { return StatusIs("Download complete."); }, kLimitMs))
        << g_gpsl.m_status.Get();

    // The device holds the new list's package: its header and tile index as the
    // tool builds them from the list, and nothing after its end. (The records'
    // own fields follow the settings of the window, which earlier tests in
    // this program may have changed.)
    const std::vector<std::uint8_t> expected = velmar::test::ReadAll(package);
    constexpr std::size_t kIndexBytes = 4096;
    ASSERT_GT(expected.size(), kIndexBytes);
    const std::vector<std::uint8_t> memory =
        emulation_->Device().ReadMemory(1, 0, static_cast<std::uint32_t>(expected.size() + 4096));
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + kIndexBytes, memory.begin()))
        << "the device does not hold the new database's package";
    EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                            memory.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "the device holds more than the new database's package";
    const std::string named = velmar::DatabaseSummaryText();
    EXPECT_EQ(named.rfind((folder / "Velmar210DB_E.txt").string() + " (", 0), 0u) << named;
    EXPECT_NE(named.find(", 1200 cameras)"), std::string::npos) << named;
    // The log's line is written as the update ends, after its status.
    std::string log;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log = fs::exists(velmar::UpdateLogPath())
                      ? velmar::test::ReadText(velmar::UpdateLogPath())
                      : std::string();
            return log.size() > logBefore && log.ends_with("\n");
        },
        kLimitMs));
    const std::string last = log.substr(logBefore);
    EXPECT_NE(last.find("1200 cameras"), std::string::npos) << last;
    EXPECT_EQ(last.find("50000 cameras"), std::string::npos) << last;
    velmar::AboutDialog about(nullptr);
    ASSERT_TRUE(about.Create());
    const auto* label = about.findChild<QLabel*>(QStringLiteral("database"));
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->text().toStdString().find(", 1200 cameras)"), std::string::npos);
    about.close();
    velmar::SetDatabaseSummary({});
}

}  // namespace

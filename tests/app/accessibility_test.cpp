// What a screen reader learns of the window: the progress bar's text and value,
// the status text over a whole update, and the names of the flag buttons.
#include <string_view>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/announcer.h"
#include "app/dfupdate_app.h"
#include "app/dfupdate_view.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "app/log_note.h"
#include "app/status_text.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "frame_fixture.h"
#include "platform/usb/emulated/emulation.h"
#include "workflow/update_log.h"

namespace {

namespace fs = std::filesystem;

// Stops a hang only (an update takes a second or two), well before the test
// program's own time limit, so that a hang reports what the window showed.
constexpr int kLimitMs = 60000;

// Reads the window as an assistive technology does, through Qt's accessibility
// interfaces. (Offscreen, Qt sends no change events: that they are sent is seen
// through AT-SPI in a real X display, atspi/follow_update.py.)
class AccessibilityTest : public velmar::test::FrameTest {
protected:
    void TearDown() override {
        app_.reset();  // closes the window, ends the worker
        emulation_.reset();
        FrameTest::TearDown();
    }

    // The window on the emulated device, plugged in or not, with the database in the program
    // folder and timers that tick as fast as the event loop turns.
    CMainFrame& StartUpdater(bool plugged, const velmar::Velmar210Faults& faults = {}) {
        // A database the test put there first stays, without the shipped one's
        // manifest (a damaged database).
        const bool ownDatabase = fs::exists(fs::path(folder_) / "Velmar210DB_E.txt");
        for (const char* name :
             {"Velmar210DB_E.txt", "Velmar210DB_E.txt.manifest", "DFUpdate_corvane.conf"}) {
            const bool database = std::string_view(name).starts_with("Velmar210DB_E");
            if (!(ownDatabase && database) && !fs::exists(fs::path(folder_) / name))
                fs::copy_file(fs::path(VELMAR_DIST_DIR) / name, fs::path(folder_) / name);
        }
        g_gpsl.m_workDir = folder_ + "work";
        emulation_ = std::make_unique<velmar::EmulationSession>();
        emulation_->Device().SetFaults(faults);
        if (!plugged)
            emulation_->Device().Unplug();
        app_ = std::make_unique<CDFUpdate_corvaneApp>();
        CMainFrame::Options options;
        options.view.timerPeriodOverrideMs = 0;
        options.emulatedDevice = &emulation_->Device();
        EXPECT_TRUE(app_->InitInstance(options));
        return *app_->frame();
    }

    // The status text as a reader finds it.
    static QAccessibleInterface* StatusFace(CMainFrame& frame) {
        velmar::StatusText* status = frame.view()->statusText();
        return status != nullptr ? QAccessible::queryAccessibleInterface(status) : nullptr;
    }

    std::unique_ptr<velmar::EmulationSession> emulation_;
    std::unique_ptr<CDFUpdate_corvaneApp> app_;
};

// The bar is driven from the worker's thread; the reader finds what it shows
// and its position.
TEST_F(AccessibilityTest, ProgressBarIsReadAsItsTextAndPosition) {
    QWidget parent;
    parent.resize(240, 40);
    CTextProgressCtrl bar;
    ASSERT_TRUE(bar.Create(&parent, QRect(10, 8, 200, 24), 10005));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar.window());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    ASSERT_NE(face->valueInterface(), nullptr);
    EXPECT_EQ(face->valueInterface()->minimumValue().toInt(), 0);
    EXPECT_EQ(face->valueInterface()->maximumValue().toInt(), 100);

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* name;  // what the reader is told the bar shows
        int value;
    };
    const Step steps[] = {
        {"a position", [&] { bar.SetPos(57); }, "57%", 57},
        {"a caption", [&] { bar.SetWindowText("Upgrade successful !"); }, "Upgrade successful !",
         57},
        {"a position under a caption", [&] { bar.SetPos(100); }, "Upgrade successful !", 100},
        {"no text", [&] { bar.SetShowText(false); }, "", 100},
        {"the text again, without a caption",
         [&] {
             bar.SetShowText(true);
             bar.SetWindowText("");
         },
         "100%", 100},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::thread worker(step.change);  // as the update worker drives it
        worker.join();
        QApplication::processEvents();
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), step.name);
        EXPECT_EQ(face->valueInterface()->currentValue().toInt(), step.value);
    }
}

// A whole update in the window on the emulated device, read as a reader reads
// it: the status text from the request to connect to "Download complete.", the
// bar at 100 with "Upgrade successful !".
TEST_F(AccessibilityTest, WholeUpdateIsReadToItsEnd) {
    CMainFrame& frame = StartUpdater(false);
    QAccessibleInterface* statusFace = StatusFace(frame);
    ASSERT_NE(statusFace, nullptr);
    EXPECT_EQ(statusFace->role(), QAccessible::StaticText);
    // Waiting for a device, then the device plugged in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusFace->text(QAccessible::Name) == "Connect the Velmar210."; }, kLimitMs));
    emulation_->Device().Plug();
    // The status as a reader finds it each time it looks, to the end.
    std::vector<QString> said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString now = statusFace->text(QAccessible::Name);
            if (!now.isEmpty() && (said.empty() || said.back() != now))
                said.push_back(now);
            return now == "Download complete." &&
                   g_progressBar.ShownText() == "Upgrade successful !";
        },
        kLimitMs))
        << "status '" << statusFace->text(QAccessible::Name).toStdString() << "'";
    EXPECT_NE(std::find(said.begin(), said.end(), "Please Wait...."), said.end());

    QAccessibleInterface* barFace = QAccessible::queryAccessibleInterface(g_progressBar.window());
    ASSERT_NE(barFace, nullptr);
    EXPECT_EQ(barFace->text(QAccessible::Name), "Upgrade successful !");
    EXPECT_EQ(barFace->valueInterface()->currentValue().toInt(), 100);

    // Every command of the window, the emulated device's plug and unplug
    // included, has keys of its own.
    ASSERT_NE(frame.plugAction(), nullptr);
    for (QAction* action : frame.actions())
        EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
}

// A device unplugged while it is written: the reader finds the failure above
// the request to connect, with where the update log is, until the next device
// is updated.
TEST_F(AccessibilityTest, FailureIsReadWithTheUpdateLogsPlace) {
    velmar::Velmar210Faults faults;
    faults.unplugAtByte = 64 * 1024;
    CMainFrame& frame = StartUpdater(true, faults);
    QAccessibleInterface* statusFace = StatusFace(frame);
    ASSERT_NE(statusFace, nullptr);
    // The status report of the failed operation waits modally for its OK.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = frame.view()->boxes().OpenBox())
            box->close();
    });
    poll.start(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return statusFace->text(QAccessible::Name) == "Update Failed. Connect the Velmar210.";
        },
        kLimitMs))
        << "status '" << statusFace->text(QAccessible::Name).toStdString() << "'";
    const QStringList note = velmar::LogNoteLines(velmar::UpdateLogPath());
    ASSERT_FALSE(note.isEmpty());
    EXPECT_EQ(statusFace->text(QAccessible::Description), note.join(QLatin1Char(' ')));

    emulation_->Device().SetFaults({});
    emulation_->Device().Plug();
    // Under a success, which device it was for (the worker publishes the
    // result just after the status).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return statusFace->text(QAccessible::Name) == "Download complete." &&
                   statusFace->text(QAccessible::Description) ==
                       "Velmar210 12345678: Download complete.";
        },
        kLimitMs))
        << statusFace->text(QAccessible::Description).toStdString();
}

// What the window tells a screen reader on its own (a notification Orca
// speaks as it appears; tests/app/orca hears it through Orca itself): each
// device's result with its serial and what it means, a database refused at
// start, the phases' quarters; the routine texts of every update are not.
TEST_F(AccessibilityTest, ResultsAndProblemsAreSpokenWithTheirDevice) {
    struct Case {
        const char* name;
        velmar::Velmar210Faults faults;
        bool damagedDatabase;
        QString said;   // among the messages, once
        bool progress;  // a phase's quarters are told before it
    };
    velmar::Velmar210Faults writeError;
    writeError.writeErrorAt = 0x10000;
    const Case cases[] = {
        {"success", {}, false, "Velmar210 12345678: Download complete.", true},
        {"write error", writeError, false,
         "Velmar210 12345678: Update Failed. The Velmar210 now holds an incomplete database and "
         "must be updated again.",
         true},
        {"damaged database", {}, true, "The camera database cannot be used.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damagedDatabase) {
            const fs::path database = fs::path(folder_) / "Velmar210DB_E.txt";
            fs::copy_file(fs::path(VELMAR_DIST_DIR) / "Velmar210DB_E.txt", database);
            fs::resize_file(database, fs::file_size(database) - 320000);
        }
        CMainFrame& frame = StartUpdater(true, c.faults);
        QStringList said;
        frame.view()->announcer()->SetListener([&](const QString& text) { said << text; });
        QTimer poll;  // the failure's status report waits modally for its OK
        QString boxText;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QMessageBox* box = frame.view()->boxes().OpenBox()) {
                boxText = box->text();
                box->close();
            }
        });
        poll.start(1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(said.begin(), said.end(),
                                   [&](const QString& text) { return text.startsWith(c.said); });
            },
            kLimitMs))
            << said.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(said.filter(c.said).size(), 1) << said.join(QLatin1Char('|')).toStdString();
        static const QRegularExpression quarter(
            QStringLiteral("^(Erasing|Programming|Verifying) (25|50|75|100)%$"));
        const QStringList steps = said.filter(quarter);
        EXPECT_EQ(!steps.isEmpty(), c.progress) << said.join(QLatin1Char('|')).toStdString();
        for (const QString& text : said) {
            EXPECT_TRUE(text.contains(QLatin1String("Velmar210 1")) ||
                        quarter.match(text).hasMatch() ||
                        text.startsWith(QLatin1String("The camera database cannot be used.")))
                << "said: " << text.toStdString();
        }
        if (c.faults.writeErrorAt) {
            // The box opens with the device, what failed in words and what to
            // do next; the operation's fields follow.
            const QStringList lines = boxText.split(QLatin1Char('\n'));
            ASSERT_GE(lines.size(), 4) << boxText.toStdString();
            EXPECT_TRUE(lines[0].startsWith("Velmar210 12345678: writing the database package at "))
                << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains("unable to write memory")) << lines[0].toStdString();
            EXPECT_EQ(lines[1], "Unplug the Velmar210 and plug it in again to update it again.");
            EXPECT_EQ(lines[2], "");
            EXPECT_EQ(lines[3], "Target: 01");
            EXPECT_TRUE(boxText.contains("DFU Status: STATUS_errWRITE")) << boxText.toStdString();
        }
        app_.reset();
        emulation_.reset();
        fs::remove(fs::path(folder_) / "Velmar210DB_E.txt");
        fs::remove(fs::path(folder_) / "DFUpdate_corvane.conf");
    }
}

// The keyboard reaches the status: Tab gives it the focus, and a reader then
// reads it and the note under it as a focused, focusable text.
TEST_F(AccessibilityTest, TabReachesTheStatus) {
    CMainFrame& frame = StartUpdater(true);
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QAccessibleInterface* face = StatusFace(frame);
    ASSERT_NE(face, nullptr);
    // The result comes under the status just after it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return face->text(QAccessible::Name) == "Download complete." &&
                   face->text(QAccessible::Description).startsWith("Velmar210 12345678: ");
        },
        kLimitMs));
    velmar::StatusText* status = frame.view()->statusText();
    for (int press = 0; press < 4 && (press == 0 || !status->hasFocus()); ++press)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : static_cast<QWidget*>(&frame),
                        Qt::Key_Tab);
    ASSERT_TRUE(status->hasFocus());
    EXPECT_TRUE(face->state().focusable);
    EXPECT_TRUE(face->state().focused);
    EXPECT_EQ(face->text(QAccessible::Name), "Download complete.");
    EXPECT_TRUE(face->text(QAccessible::Description).startsWith("Velmar210 12345678: "))
        << face->text(QAccessible::Description).toStdString();
}

// Each flag is named by its language's own name, for the screen reader and in
// its tooltip, whichever language is current.
TEST_F(AccessibilityTest, FlagsAreNamedInTheirOwnLanguages) {
    const std::pair<int, const char*> names[] = {
        {1010, "English"}, {1013, "Français"}, {1014, "Nederlands"}, {1015, "Español"},
        {1016, "Deutsch"}, {1017, "Suomi"},    {1018, "Svenska"},
    };
    for (std::int32_t language : {0, 8}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(velmar::SelectLanguageModule(language, VELMAR_DIST_DIR "/"));
        CLanguageDlg dialog;
        ASSERT_TRUE(dialog.Create());
        for (const auto& [control, name] : names) {
            SCOPED_TRACE(control);
            QWidget* button = dialog.GetDlgItem(control);
            ASSERT_NE(button, nullptr);
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), QAccessible::Button);
            EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(name));
            EXPECT_EQ(button->toolTip(), QString::fromUtf8(name));
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << "reachable with the keyboard";
        }
        dialog.close();
    }
}

}  // namespace

// What a user of a real desktop meets: long captions that keep their meaning, a
// failure kept in sight, the command menu found without a right click, the
// program's icon, a display that does not answer, and an emulated device that
// cannot be made.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>

#include "app/about_dialog.h"
#include "app/caption_elision.h"
#include "app/failure_notice.h"
#include "app/language.h"
#include "app/main_frame.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "frame_fixture.h"
#include "platform/resource_module.h"
#include "support/test_support.h"

namespace {

// A font whose widths do not depend on the machine much; the checks only use
// widths measured with the same metrics.
QFontMetrics Metrics() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return QFontMetrics(font);
}

TEST(CaptionElision, KeepsTheWordsAndTheFileName) {
    const QFontMetrics m = Metrics();
    const QString path = QStringLiteral(
        "/home/someuser/Downloads/velmar210-database-updater-2026-12-17/work/Velmar210DB.dfu");
    const QString caption = QStringLiteral("Unable to write ") + path;
    const QString ellipsis = QStringLiteral("\u2026");
    struct Case {
        QString text;
        int width;
        QString starts, ends;  // what the shown text must keep
    };
    const Case cases[] = {
        // Fits: unchanged, also with the report's trailing line feed.
        {QStringLiteral("Target 01: Error Code: DFU error\n"), 400,
         QStringLiteral("Target 01: Error Code: DFU error\n"), QString()},
        // The folders lose their middle; the words and the file name stay.
        {caption, 330, QStringLiteral("Unable to write /home"), QStringLiteral("/Velmar210DB.dfu")},
        // Narrower still: the file name itself loses its middle, the words stay.
        {caption, m.horizontalAdvance(QStringLiteral("Unable to write /h\u2026fu")) + 2,
         QStringLiteral("Unable to write "), QStringLiteral("fu")},
        // Two paths: the longer one gives up room first.
        {QStringLiteral("Cannot copy /a/b.txt to ") + path, 330,
         QStringLiteral("Cannot copy /a/b.txt to /"), QStringLiteral("Velmar210DB.dfu")},
        // No path: the end is cut, the beginning says what failed.
        {QStringLiteral("Unable to read the memory layout of the device on its second alternate "
                        "setting after a reset"),
         250, QStringLiteral("Unable to read the memory"), ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.width));
        const QString shown = velmar::ElideCaption(c.text, m, c.width);
        EXPECT_LE(m.horizontalAdvance(QString(shown).replace('\n', ' ')), c.width)
            << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.starts)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
        if (m.horizontalAdvance(c.text) > c.width) {
            EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        }
    }
}

// The bar draws a long caption inside itself, not cut at both ends.
TEST(CaptionElision, BarKeepsALongCaptionInside) {
    QWidget parent;
    parent.resize(400, 40);
    CTextProgressCtrl bar;
    ASSERT_TRUE(bar.Create(&parent, QRect(0, 0, 363, 20), 10005));
    bar.SetBackColor(velmar::kWhite);
    bar.SetTextColor(velmar::kRed);
    bar.SetWindowText(
        "Unable to write /home/someuser/Downloads/velmar210-database-updater-2026-12-17/work/"
        "Velmar210 small file");
    const QImage image = bar.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "no text drawn";
    EXPECT_GE(left, 2) << "the caption starts inside the bar";
    EXPECT_LE(right, image.width() - 3) << "the caption ends inside the bar";
}

// The view's status after failures, step by step: what the worker shows, the
// failure count, and what is drawn.
TEST(FailureNotice, KeepsAFailureUntilTheNextDeviceStarts) {
    const std::string failed = "Update Failed.", connect = "Connect the Velmar210.",
                      both = failed + "\n" + connect,
                      incomplete = failed + "\nThe Velmar210 now holds an incomplete database.";
    struct Step {
        unsigned failures;
        std::string status;
        std::string shown;
        bool leaveErrorColors;
    };
    const Step steps[] = {
        {3, connect, connect, false},  // earlier failures are not this view's
        {3, "Please Wait....", "Please Wait....", false},
        {4, failed, failed, false},  // the failure as the worker shows it
        {4, connect, both, true},    // waiting again: kept, bar recoloured once
        {4, connect, both, false},   // ... and only once
        {4, "Please Wait....", "Please Wait....", false},  // the next device started
        {4, connect, connect, false},                      // a later wait has nothing to keep
        {5, connect, both, true},                          // failed while unplugged: seen at once
        {6, failed, failed, false},                        // failed again before the wait was seen
        {6, connect, both, true},
        {6, "Download complete.", "Download complete.", false},
        {6, connect, connect, false},
        {7, failed, failed, false},  // a failure with its detail below it
        {7, incomplete, incomplete, false},
        {7, connect, both, true},
    };
    velmar::FailureNotice notice(3);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.failures) + " " + step.status);
        const auto shown = notice.Observe(step.failures, step.status, failed, connect);
        EXPECT_EQ(shown.status, step.shown);
        EXPECT_EQ(shown.leaveErrorColors, step.leaveErrorColors);
    }
}

TEST(FailureNotice, BarLeavesOnlyTheRedColours) {
    QWidget parent;
    CTextProgressCtrl bar;
    ASSERT_TRUE(bar.Create(&parent, QRect(0, 0, 200, 20), 10005));
    const CTextProgressCtrl::State usual;
    // An operation's own colours stay.
    bar.SetBarColor(velmar::kTeal);
    bar.SetTextColor(velmar::kTeal);
    bar.LeaveErrorColors();
    EXPECT_EQ(bar.state().m_barColor, velmar::kTeal);
    // The error colours go.
    bar.SetBarColor(velmar::kRed);
    bar.SetTextColor(velmar::kRed);
    bar.SetBackColor(velmar::kWhite);
    bar.SetBarTextColor(velmar::kWhite);
    bar.LeaveErrorColors();
    EXPECT_EQ(bar.state().m_barColor, usual.m_barColor);
    EXPECT_EQ(bar.state().m_textColor, usual.m_textColor);
    EXPECT_EQ(bar.state().m_backColor, usual.m_backColor);
    EXPECT_EQ(bar.state().m_barTextColor, usual.m_barTextColor);
}

class DesktopWindowTest : public velmar::test::FrameTest {
protected:
    // Runs `open`, which opens the command menu and returns once it is closed;
    // answers the texts the menu showed.
    static QStringList MenuOpenedBy(const std::function<void()>& open) {
        auto texts = std::make_shared<QStringList>();
        QTimer::singleShot(0, [texts] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    if (!action->isSeparator())
                        *texts << action->text();
                menu->close();
            }
        });
        open();
        QTest::qWait(1);  // a menu that did not open leaves the check above to run now
        return *texts;
    }
};

// The glyph in the banner's corner, the Menu key and Shift+F10 each open the
// menu of the frame's commands.
TEST_F(DesktopWindowTest, CommandMenuIsFoundWithoutARightClick) {
    CMainFrame& frame = ShowFrame();
    QAbstractButton* glyph = frame.settingsButton();
    ASSERT_NE(glyph, nullptr);
    EXPECT_TRUE(glyph->isVisible());
    const QRect banner = frame.view()->m_bannerRect;
    EXPECT_TRUE(banner.contains(glyph->geometry())) << "inside the banner";
    EXPECT_LT(banner.right() - glyph->geometry().right(), 8) << "at its right-hand edge";
    EXPECT_LT(glyph->geometry().top() - banner.top(), 8) << "at its top";
    EXPECT_EQ(glyph->toolTip(), "Settings (Menu key, Shift+F10)");

    const QStringList commands = {"Language...", "Regions...", "About DFUpdate_corvane...", "Help",
                                  "Quit"};
    // Each time with the window active again, as a desktop makes it once a menu
    // has gone (the offscreen platform leaves that to the program).
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Menu key", [&] { QTest::keyClick(&frame, Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(&frame, Qt::Key_F10, Qt::ShiftModifier); }},
        {"glyph", [&] { QTest::mouseClick(glyph, Qt::LeftButton); }},
    };
    for (const auto& [way, open] : ways) {
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        EXPECT_EQ(MenuOpenedBy(open), commands) << way;
    }
}

// An emulated device that cannot be made: the window says so, a box gives the
// reason, and closing the box closes the window.
TEST_F(DesktopWindowTest, StartupErrorIsShownInTheWindow) {
    CMainFrame& frame = ShowFrame();
    frame.ShowStartupError(
        "cannot create memory file /nonexistent/dir/mem.bin: No such file or directory");
    EXPECT_EQ(g_gpsl.m_status.Get(), "The emulated Velmar210\ncould not be started.");
    // The box runs modally; a timer reads and closes it from inside its loop.
    QString title, text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = frame.view()->boxes().OpenBox()) {
            title = box->windowTitle();
            text = box->text();
            box->close();
            poll.stop();
        }
    });
    poll.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }));
    EXPECT_EQ(title, "Velmar210 Updater Error");
    EXPECT_TRUE(text.startsWith("The emulated Velmar210 could not be started.\n\n"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("/nonexistent/dir/mem.bin: No such file or directory"))
        << text.toStdString();
}

// The program's icon on the application and in the About box's icon slot.
TEST_F(DesktopWindowTest, AboutBoxShowsTheProgramsIcon) {
    velmar::AboutDialog about(nullptr);
    ASSERT_TRUE(about.Create());
    auto* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
    ASSERT_NE(icon, nullptr);
    const QImage picture = icon->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), picture.height());
    EXPECT_GE(picture.width(), 16);
    int coloured = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            coloured += qAlpha(picture.pixel(x, y)) > 0;
    EXPECT_GT(coloured, picture.width() * picture.height() / 2) << "the slot is not empty";
}

// The program run without a usable display: a clear sentence with the way out,
// a non-zero exit and no abort. Without XDG_RUNTIME_DIR Qt is given a private
// runtime folder and stays quiet.
TEST(WindowProgram, SaysWhenNoDisplayCanBeOpened) {
    velmar::test::TempDir temp;
    const std::string program = VELMAR_DIST_DIR "/DFUpdate_corvane";
    struct Case {
        std::string environment;
        std::string says;
    };
    const Case cases[] = {
        {"env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:65001",
         "cannot open the display :65001: no X server answers there"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb",
         "no display to open the window on (DISPLAY is not set)"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
         "no display to open the window on (DISPLAY is not set)"},
        // Wayland: no compositor at the socket, named or by default.
        {"env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=velmar-no-compositor "
         "XDG_RUNTIME_DIR=" +
             temp.path().string(),
         "cannot open the Wayland display " + temp.path().string() +
             "/velmar-no-compositor: no compositor answers there"},
        {"env -u DISPLAY -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland "
         "WAYLAND_DISPLAY=/nonexistent/w",
         "cannot open the Wayland display /nonexistent/w: no compositor answers there"},
        // A platform Qt cannot start at all ends in its fatal error, caught.
        {"env QT_QPA_PLATFORM=velmar-no-platform", "the window system could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const auto run =
            velmar::test::RunCommand(c.environment + " " + program + " --emulate 2>&1");
        EXPECT_EQ(run.exit, 2) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("run DFUpdate_corvane --console"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Reinstalling"), std::string::npos) << run.out;
    }
}

TEST(WindowProgram, RuntimeFolderOfItsOwnWhenTheSessionHasNone) {
    velmar::test::TempDir temp;
    // The window front end makes the folder before it looks for a display; no
    // display at all ends the run right after.
    const auto run = velmar::test::RunCommand(
        "env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u DISPLAY -u WAYLAND_DISPLAY "
        "-u QT_QPA_PLATFORM HOME=" +
        temp.path().string() + " " VELMAR_DIST_DIR "/DFUpdate_corvane --emulate 2>&1");
    EXPECT_EQ(run.exit, 2) << run.out;
    EXPECT_EQ(run.out.find("XDG_RUNTIME_DIR"), std::string::npos) << run.out;
    // The user's own fallback, where the lock and the working folder lie too.
    const auto folder = temp.path() / ".cache" / "velmar210";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

}  // namespace

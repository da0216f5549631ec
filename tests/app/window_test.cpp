// The main frame and its view: layout, banner, status text, frame style and
// caption, and start-up with a settings file and a language pack.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "resources/damaged_packs.h"

#include "app/dfupdate_app.h"
#include "app/language.h"
#include "app/log_note.h"
#include "app/main_frame.h"
#include "app/settings_file.h"
#include "app/text_progress_ctrl.h"
#include "app/view_layout.h"
#include "devicelink/gpsl.h"
#include "frame_fixture.h"
#include "platform/resource_module.h"
#include "support/scoped_port.h"
#include "support/test_support.h"
#include "workflow/update_log.h"
#include "workflow/update_state.h"

namespace {

using velmar::Edges;

class WindowTest : public velmar::test::FrameTest {
protected:
    void TearDown() override {
        app_.reset();
        FrameTest::TearDown();
    }

    QImage GrabView(const std::string& status) {
        g_gpsl.m_status.Set(status);
        return frame_->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<CDFUpdate_corvaneApp> app_;
};

// Rows and columns of an area that hold any light pixel.
struct Ink {
    int top = -1, bottom = -1, left = -1, right = -1;
    std::vector<std::pair<int, int>> bands;  // runs of inked rows
};

Ink InkIn(const QImage& image, const QRect& area) {
    Ink ink;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool row = false;
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 128) {
                row = true;
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
        if (row) {
            ink.top = ink.top < 0 ? y : ink.top;
            ink.bottom = y;
            if (!inBand)
                ink.bands.push_back({y, y});
            ink.bands.back().second = y;
        }
        inBand = row;
    }
    return ink;
}

// Horizontal centre of the ink in rows [top, bottom] of an area.
double InkCentre(const QImage& image, const QRect& area, int top, int bottom) {
    Ink ink = InkIn(image, QRect(area.left(), top, area.width(), bottom - top + 1));
    return (ink.left + ink.right) / 2.0;
}

TEST(ViewLayout, FractionsOfTheWindowTruncated) {
    const velmar::ViewLayout large = velmar::ComputeViewLayout(1000, 800);
    EXPECT_EQ(large.progress, (Edges{30, 704, 970, 752}));
    EXPECT_EQ(large.status, (Edges{40, 455, 960, 680}));  // 0.57 * 800 is just below 456
    EXPECT_EQ(large.banner, (Edges{30, 24, 970, 432}));
}

TEST_F(WindowTest, RealWindowIsLaidOutOnceFromItsSize) {
    CMainFrame& frame = ShowFrame();
    CDFUpdate_corvaneView& view = *frame.view();
    // The offscreen window system draws a 2-pixel frame: 390 x 330 outside.
    ASSERT_EQ(view.size(), QSize(386, 326));
    EXPECT_EQ(g_progressBar.window()->geometry(), (Edges{11, 286, 374, 306}.ToQRect()));
    EXPECT_EQ(view.m_statusRect, (Edges{15, 185, 370, 277}.ToQRect()));
    EXPECT_EQ(view.m_bannerRect, (Edges{11, 9, 374, 176}.ToQRect()));
    EXPECT_TRUE(view.IsTimerRunning(0));

    // The destroy handler stops timers 0 to 4 and leaves timer 5 to the window.
    for (int id = 1; id <= 5; ++id)
        view.SetTimer(id, 1000);
    view.OnDestroy();
    for (int id = 0; id <= 4; ++id)
        EXPECT_FALSE(view.IsTimerRunning(id)) << "timer " << id;
    EXPECT_TRUE(view.IsTimerRunning(5));
}

TEST_F(WindowTest, FrameIsFixedWithoutMenuAndCaptionedOnce) {
    CMainFrame& frame = ShowFrame();
    EXPECT_EQ(frame.frameGeometry().size(), QSize(390, 330));
    EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
    EXPECT_FALSE(frame.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(frame.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(frame.findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(frame.windowTitle(), "Halvori DB Updater for Velmar210(v0.0.1)");

    // The commands and the shortcuts the context menu shows.
    const std::pair<int, QKeySequence> commands[] = {
        {CMainFrame::kLanguageCommand, QKeySequence("Ctrl+L")},
        {CMainFrame::kRegionsCommand, QKeySequence("Ctrl+R")},
        {CMainFrame::kAboutCommand, QKeySequence("F1")},
    };
    for (const auto& [command, keys] : commands) {
        ASSERT_NE(frame.action(command), nullptr) << command;
        EXPECT_EQ(frame.action(command)->shortcut(), keys) << command;
    }
    EXPECT_EQ(frame.plugAction(), nullptr) << "no device commands without an emulated device";

    // A later change of language leaves the caption.
    velmar::SelectLanguageModule(1, VELMAR_TEST_PACK_DIR "/");
    frame.update();
    EXPECT_EQ(frame.windowTitle(), "Halvori DB Updater for Velmar210(v0.0.1)");
}

TEST_F(WindowTest, StatusFontShrinksAbove155Characters) {
    ShowFrame();
    const QRect area = frame_->view()->m_statusRect;
    auto heightFor = [&](int length) {
        Ink ink = InkIn(GrabView(std::string(static_cast<std::size_t>(length), 'l')), area);
        return ink.bottom - ink.top + 1;
    };
    const int h20 = heightFor(20), h155 = heightFor(155), h156 = heightFor(156),
              h400 = heightFor(400);
    EXPECT_EQ(h20, h155);
    EXPECT_EQ(h156, h400);
    EXPECT_GT(h155, h156);
}

TEST_F(WindowTest, StatusLinesAreCentredFromTheTop) {
    ShowFrame();
    const QRect area = frame_->view()->m_statusRect;
    const QImage image = GrabView("Download complete.\nIII");
    const Ink ink = InkIn(image, area);
    ASSERT_EQ(ink.bands.size(), 2u) << "two lines, not wrapped into more";
    EXPECT_LT(ink.top - area.top(), 8) << "the block starts at the top, not in the middle";
    const double centre = area.left() + area.width() / 2.0;
    for (const auto& [top, bottom] : ink.bands)
        EXPECT_NEAR(InkCentre(image, area, top, bottom), centre, 2.0);
}

TEST_F(WindowTest, BannerIsReadAtEveryPaintAndStretched) {
    ShowFrame();
    const QRect banner = frame_->view()->m_bannerRect;
    auto pixelAt = [&](QPoint p) { return GrabView("").pixelColor(p); };
    EXPECT_EQ(pixelAt(banner.center()), QColor(Qt::black)) << "no picture: the area stays black";

    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    picture.setPixelColor(3, 1, QColor(30, 30, 200));
    ASSERT_TRUE(picture.save(QString::fromStdString(folder_ + "D2Ivuza.bmp"), "BMP"));
    const QImage image = GrabView("");
    EXPECT_EQ(image.pixelColor(banner.topLeft() + QPoint(2, 2)), QColor(200, 30, 30));
    EXPECT_EQ(image.pixelColor(banner.bottomRight() - QPoint(2, 2)), QColor(30, 30, 200))
        << "the picture is stretched over the whole area";
    EXPECT_EQ(image.pixelColor(banner.bottomRight() + QPoint(2, 2)), QColor(Qt::black));
}

TEST_F(WindowTest, StartUpTakesLanguageAndRegionsFromTheSettingsFile) {
    struct Case {
        const char* settings;
        bool packPresent;
        std::int32_t language;
        const char* caption;
        const char* status105;
    };
    const Case cases[] = {
        // The pack lacks string 104: the caption is the suffix alone.
        {"&o=1\r\n&c=2,7\r\n820\r\n", true, 1, "(v0.0.1)", "Connectez le Velmar210."},
        // A missing pack leaves English, and keeps the number.
        {"&o=8\r\n&c=4\r\n500\r\n", false, 8, "Halvori DB Updater for Velmar210(v0.0.1)",
         "Connect the Velmar210."},
        // Languages 6 and 7 have no pack.
        {"&o=7\r\n&c=0\r\n750\r\n", true, 7, "Halvori DB Updater for Velmar210(v0.0.1)",
         "Connect the Velmar210."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        velmar::ResetGpsl(folder_ + "DFUpdate_corvane");
        QFile::remove(QString::fromStdString(folder_ + "Lang_FRA.Dll"));
        if (c.packPresent) {
            ASSERT_TRUE(QFile::copy(VELMAR_TEST_PACK_DIR "/Lang_FRA.Dll",
                                    QString::fromStdString(folder_ + "Lang_FRA.Dll")));
        }
        std::ofstream(folder_ + "Velmar210", std::ios::binary) << c.settings;

        app_ = std::make_unique<CDFUpdate_corvaneApp>();
        CMainFrame::Options options;
        options.view.startWorker = false;
        ASSERT_TRUE(app_->InitInstance(options));
        EXPECT_EQ(g_gpsl.m_language, c.language);
        EXPECT_EQ(app_->frame()->windowTitle(), c.caption);
        std::string status = "unchanged";
        velmar::LoadResourceString(105, status);
        EXPECT_EQ(status, c.status105);
        EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
        app_.reset();
    }
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=0");
    EXPECT_EQ(g_gpsl.m_downloadSizeKb, 750);
}

// The settings file picks the pack at every start: a damaged pack must start the
// window in English, as a missing one does, not crash it.
TEST_F(WindowTest, DamagedPackChosenInTheSettingsStartsInEnglish) {
    const auto packs =
        velmar::test::DamagedPacks(velmar::test::ReadAll(VELMAR_DIST_DIR "/Lang_FRA.Dll"));
    for (const auto& damaged : packs) {
        SCOPED_TRACE(damaged.what);
        velmar::ResetGpsl(folder_ + "DFUpdate_corvane");
        velmar::test::WriteAll(folder_ + "Lang_FRA.Dll", damaged.bytes);
        std::ofstream(folder_ + "Velmar210", std::ios::binary) << "&o=1\r\n&c=2\r\n500\r\n";

        app_ = std::make_unique<CDFUpdate_corvaneApp>();
        CMainFrame::Options options;
        options.view.startWorker = false;
        ASSERT_TRUE(app_->InitInstance(options));
        EXPECT_EQ(g_gpsl.m_language, 1);
        EXPECT_EQ(app_->frame()->windowTitle(), "Halvori DB Updater for Velmar210(v0.0.1)");
        std::string status;
        velmar::LoadResourceString(105, status);
        EXPECT_EQ(status, "Connect the Velmar210.");
        app_.reset();
    }
}

}  // namespace

namespace {

TEST(LogNote, NamesTheLogOnALineOfItsOwnWithTheHomeFolderShort) {
    const velmar::test::ScopedEnv home("HOME", "/home/tester");
    const velmar::test::ScopedPort<velmar::SetResourceModule> strings(nullptr);
    velmar::UseProgramModule();
    EXPECT_EQ(
        velmar::LogNoteLines("/home/tester/.local/state/velmar210/updates.log"),
        (QStringList{"Details are in the update log", "~/.local/state/velmar210/updates.log"}));
    EXPECT_EQ(velmar::LogNoteLines("/home/testerx/updates.log"),
              (QStringList{"Details are in the update log", "/home/testerx/updates.log"}));
    EXPECT_TRUE(velmar::LogNoteLines("").isEmpty());
}

// A failed update's record, as the worker finishes it: into the log at `path`.
bool FinishFailedRecord(const std::string& path) {
    velmar::UpdateRecord record;
    record.Begin();
    record.SetCause("the device was unplugged");
    return record.Finish("failed", path);
}

TEST(LogNote, AnUnwritableLogOrSettingsFileIsToldOnceUntilTheNextUpdateEnds) {
    const velmar::test::ScopedPort<velmar::SetResourceModule> strings(nullptr);
    velmar::UseProgramModule();
    const velmar::test::TempDir dir;
    velmar::test::WriteText(dir.File("state"), "");  // a file where the folder should be
    const std::string blocked = dir.File("state/velmar210/updates.log");
    velmar::TakeSettingsProblem();  // none left by earlier tests

    velmar::WriteProblemNote note;
    EXPECT_FALSE(note.Poll(0));
    ASSERT_FALSE(FinishFailedRecord(blocked));
    ASSERT_TRUE(note.Poll(0));
    EXPECT_EQ(note.Lines(), (QStringList{"The update log cannot be written:",
                                         QString::fromStdString(dir.File("state")) +
                                             "/velmar210: Not a directory"}));
    // The next record fails the same way: nothing new to tell.
    ASSERT_FALSE(FinishFailedRecord(blocked));
    EXPECT_FALSE(note.Poll(1));
    EXPECT_FALSE(note.Lines().isEmpty());
    EXPECT_TRUE(note.Poll(2));  // the next update has ended
    EXPECT_TRUE(note.Lines().isEmpty());

    velmar::ResetGpsl(dir.File("state") + "/DFUpdate_corvane");
    WriteSettings();
    ASSERT_TRUE(note.Poll(2));
    EXPECT_EQ(note.Lines().first(), "Your choice cannot be saved:");
    WriteSettings();
    EXPECT_FALSE(note.Poll(2));
    g_regionFlags.fill(0);
    velmar::ResetGpsl();
}

// After a failed update the status area names the log, in two small lines at
// its foot, also under a second line of the failure; other status texts stand
// alone. A log the update could not write is not named.
TEST_F(WindowTest, AFailedUpdateNamesTheUpdateLogUnderItsStatus) {
    const velmar::test::ScopedEnv state("XDG_STATE_HOME", folder_ + "state");
    ShowFrame();
    const QRect area = frame_->view()->m_statusRect;
    velmar::test::WriteText(folder_ + "blocked", "");
    ASSERT_FALSE(FinishFailedRecord(folder_ + "blocked/velmar210/updates.log"));
    EXPECT_EQ(InkIn(GrabView("Update Failed."), area).bands.size(), 1u) << "no log named";

    ASSERT_TRUE(FinishFailedRecord(velmar::UpdateLogPath()));
    const Ink failed = InkIn(GrabView("Update Failed."), area);
    ASSERT_EQ(failed.bands.size(), 3u) << "the status and the note's two lines";
    EXPECT_LT(failed.bands[0].first - area.top(), 8);
    EXPECT_GT(failed.bands[1].first, area.top() + area.height() / 2) << "the note sits at the foot";
    EXPECT_GT(failed.left, area.left());
    EXPECT_LT(failed.right, area.right());

    EXPECT_EQ(InkIn(GrabView("Update Failed.\nConnect the Velmar210."), area).bands.size(), 4u);
    EXPECT_EQ(InkIn(GrabView("Download complete."), area).bands.size(), 1u);
}

}  // namespace

namespace {

// A status line too wide for the area is wrapped at its words, inside the area
// and clear of the log note at its foot, rather than cut at both ends.
TEST_F(WindowTest, ATooWideStatusLineIsWrappedInsideTheArea) {
    const velmar::test::ScopedEnv state("XDG_STATE_HOME", folder_ + "state");
    ASSERT_TRUE(FinishFailedRecord(velmar::UpdateLogPath()));
    ShowFrame();
    const QRect area = frame_->view()->m_statusRect;
    const Ink ink = InkIn(GrabView("Update Failed.\nThe Velmar210 now holds an incomplete database "
                                   "and must be updated again."),
                          area);
    EXPECT_GT(ink.left, area.left());
    EXPECT_LT(ink.right, area.right());
    ASSERT_GE(ink.bands.size(), 5u) << "three status lines and the note's two";
    EXPECT_EQ(ink.bands.size(), 5u);
}

}  // namespace

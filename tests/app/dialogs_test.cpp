// The regions and language dialogs built from their templates: selection, size
// estimate, saving, language switch, colours and dialog units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "app/about_dialog.h"
#include "app/bitmap_button.h"
#include "app/dialog_units.h"
#include "app/download_dlg.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "app/main_frame.h"
#include "app/settings_file.h"
#include "devicelink/gpsl.h"
#include "frame_fixture.h"
#include "platform/resource_module.h"

namespace {

// A program folder of its own for each test, the English module current and no
// selection made.
class DialogsTest : public velmar::test::FrameTest {
protected:
    // The flags are global and outlive a test, so they are cleared here; otherwise one test's
    // selection would be visible to the next.
    void SetUp() override {
        FrameTest::SetUp();
        g_regionFlags.fill(0);
    }

    // Puts a shipped language pack into the program folder.
    void InstallPack(const char* name) {
        // QFile::copy does not overwrite, so a pack of the same name must be removed before it is
        // installed again. A failed assertion leaves only this helper, and the calling test runs
        // on.
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELMAR_DIST_DIR "/") + name,
                                QString::fromStdString(folder_ + name)))
            << name << " is not in the program folder of the build";
    }

    // Reads in binary mode so that the carriage returns reach the caller unchanged. A file that
    // does not exist gives an empty text.
    std::string SettingsFile() const {
        std::ifstream file(folder_ + "Velmar210", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static std::string Line(const std::string& text, int n) {
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; i <= n; ++i)
            std::getline(lines, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
};

// Gives null when the dialog has no such control or it is not a check box. The tests use the
// result without a check, so the id must name a box of the dialog.
QCheckBox* Box(const velmar::TemplateDialog& dialog, int id) {
    return qobject_cast<QCheckBox*>(dialog.GetDlgItem(id));
}

// Clicks the box itself, as the user does.
void ClickBox(QCheckBox* box) {
    // A click without a position would land in the middle of the widget, which can lie beyond the
    // part of a wide box that reacts. The style is asked where it draws the indicator, so the
    // click hits it under any style.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

QString SizeBox(const CDownloadDlg& dialog) {
    return qobject_cast<QLineEdit*>(dialog.GetDlgItem(CDownloadDlg::kSizeBox))->text();
}

// Box states of the regions 0 to 8, as '-' unchecked, 'x' checked, '?' indeterminate.
std::string States(const CDownloadDlg& dialog) {
    std::string states;
    // The position in the text follows the order of kRegionBoxes, not the control ids: box 1012 is
    // the last one, region 8.
    for (int id : CDownloadDlg::kRegionBoxes) {
        switch (Box(dialog, id)->checkState()) {
            case Qt::Checked:
                states += 'x';
                break;
            case Qt::PartiallyChecked:
                states += '?';
                break;
            default:
                states += '-';
        }
    }
    return states;
}

TEST_F(DialogsTest, RegionsDialogOpensFromTheSavedSelection) {
    struct Case {
        std::int32_t language;
        const char* queryRegions;
        const char* states;  // regions 0 to 8
        std::int32_t sizeKb;
    };
    // The size is the sum over the checked boxes and the indeterminate one. With "&c=12" and
    // English that is 750 for the home region 0, 1500 for region 1 and 500 for region 2, together
    // 2750. The home region counts even when the saved text does not name it, as in the German and
    // the last case.
    const Case cases[] = {
        {0, "&c=0", "?--------", 750},
        // German: its home region 4 is indeterminate, 1500 + 320 + 500.
        {8, "&c=1,7", "-x--?--x-", 2320},
        // A number is found anywhere in the text: "12" names regions 1 and 2.
        {0, "&c=12", "?xx------", 2750},
        {3, "", "-----?---", 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queryRegions);
        g_gpsl.m_language = c.language;
        g_gpsl.m_queryRegions = c.queryRegions;
        // Ones are put in first because the flags are already 0 after SetUp, and the check that
        // the constructor clears them would then prove nothing.
        g_regionFlags.fill(1);
        CDownloadDlg dialog;
        EXPECT_EQ(g_regionFlags[0], 0) << "the constructor clears the selection";
        ASSERT_TRUE(dialog.Create());
        EXPECT_EQ(States(dialog), c.states);
        EXPECT_EQ(SizeBox(dialog), QString::number(c.sizeKb) + " Kb");
        EXPECT_EQ(g_gpsl.m_downloadSizeKb, c.sizeKb);
    }
}

TEST_F(DialogsTest, RegionBoxesToggleInOneClickAndTheHomeBoxStays) {
    g_gpsl.m_queryRegions = "&c=0,1";
    CDownloadDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_EQ(States(dialog), "?x-------");

    // The box of the home region ignores the click: it stays indeterminate, and the size stays at
    // 750 + 1500 = 2250.
    ClickBox(Box(dialog, 1000));  // the home region
    EXPECT_EQ(States(dialog), "?x-------");
    EXPECT_EQ(SizeBox(dialog), "2250 Kb");

    // Qt takes a three-state box from unchecked to indeterminate and only then to checked. Here
    // '?' is kept for the home region, so one click must lead straight from '-' to 'x' and back.
    ClickBox(Box(dialog, 1001));  // checked: unchecked in one click
    EXPECT_EQ(States(dialog), "?--------");
    EXPECT_EQ(SizeBox(dialog), "750 Kb");

    ClickBox(Box(dialog, 1001));  // and checked again in one more
    // Region 8 adds 200, which makes 750 + 1500 + 200 = 2450.
    ClickBox(Box(dialog, 1012));  // a plain box
    EXPECT_EQ(States(dialog), "?x------x");
    EXPECT_EQ(SizeBox(dialog), "2450 Kb");
    ClickBox(Box(dialog, 1012));
    EXPECT_EQ(States(dialog), "?x-------");
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=0,1") << "clicks change only the dialog";
}

TEST_F(DialogsTest, OkSavesAllNineRegions) {
    g_gpsl.m_queryLanguage = "&o=8";
    g_gpsl.m_language = 8;
    g_gpsl.m_queryRegions = "&c=4";
    CDownloadDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // The home box, region 4 for German, starts indeterminate and so is passed over. The other
    // eight boxes are clicked once each and become checked.
    for (int id : CDownloadDlg::kRegionBoxes)
        if (Box(dialog, id)->checkState() == Qt::Unchecked)
            ClickBox(Box(dialog, id));
    EXPECT_EQ(States(dialog), "xxxx?xxxx");
    EXPECT_EQ(SizeBox(dialog), "4280 Kb");

    // Control 1 is the OK button. The indeterminate home region is saved like a checked one, so 4
    // appears in the list between 3 and 5. The file holds the language, the regions and the size
    // on its first three lines.
    QTest::mouseClick(dialog.GetDlgItem(1), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=0,1,2,3,4,5,6,7,8");
    const std::string file = SettingsFile();
    EXPECT_EQ(Line(file, 0), "&o=8");
    EXPECT_EQ(Line(file, 1), "&c=0,1,2,3,4,5,6,7,8");
    EXPECT_EQ(Line(file, 2), "4280");
}

TEST_F(DialogsTest, CancelKeepsTheFileAndTheSavedSelection) {
    g_gpsl.m_queryRegions = "&c=0,3";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the dialog opens. Any write by the dialog would replace or extend it and show up in the
    // comparison below.
    std::ofstream(folder_ + "Velmar210", std::ios::binary) << "before\r\n";
    CDownloadDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ClickBox(Box(dialog, 1002));
    ClickBox(Box(dialog, 1011));
    QTest::mouseClick(dialog.GetDlgItem(2), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(SettingsFile(), "before\r\n");
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=0,3");

    // The clicks on boxes 1002 and 1011 were made in the dialog, not in the saved text, so this
    // dialog has to show regions 0 and 3 alone.
    CDownloadDlg again;  // the next opening starts from the saved selection
    ASSERT_TRUE(again.Create());
    EXPECT_EQ(States(again), "?--x-----");
}

TEST_F(DialogsTest, DataExchangeShowsValuesOutsideTheStatesAsUnchecked) {
    CDownloadDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // A flag is 0 for unchecked, 1 for checked and 2 for indeterminate. The values 7 and -1 lie on
    // either side of that range.
    g_regionFlags[1] = 7;
    g_regionFlags[2] = -1;
    g_regionFlags[3] = 1;
    // With false the call carries the flags to the boxes. It also writes 0 back over a value out
    // of range, so the flags and the boxes agree afterwards.
    dialog.DoDataExchange(false);
    EXPECT_EQ(States(dialog).substr(1, 3), "--x");
    EXPECT_EQ(g_regionFlags[1], 0);
    EXPECT_EQ(g_regionFlags[2], 0);
}

// The template's dialog units become pixels through the dialog font.
TEST_F(DialogsTest, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
    // Create is not called here: the constructor alone already sets the font, the size and the
    // controls.
    CDownloadDlg dialog;
    const QSize base = dialog.BaseUnits();
    EXPECT_EQ(base, velmar::DialogBaseUnits(dialog.font()));
    EXPECT_EQ(dialog.font().family(), "Arial");
    EXPECT_EQ(dialog.font().pointSize(), 8);
    ASSERT_GT(base.width(), 0);
    // A base unit is 4 dialog units wide and 8 high. With a base of 6 by 13 pixels the dialog is
    // 274 * 6 / 4 = 411 by 152 * 13 / 8 = 247 pixels. The product comes before the division, since
    // the division drops the remainder: 99 * 6 / 4 is 148, but 99 / 4 * 6 only 144.
    EXPECT_EQ(dialog.size(), QSize(274 * base.width() / 4, 152 * base.height() / 8));
    EXPECT_EQ(dialog.GetDlgItem(1007)->geometry(),
              QRect(99 * base.width() / 4, 128 * base.height() / 8, 40 * base.width() / 4,
                    12 * base.height() / 8));
    EXPECT_EQ(dialog.windowTitle(), "Tessaro Safety Camera Download Setting");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1007))->isReadOnly());
    EXPECT_TRUE(Box(dialog, 1000)->isTristate());
    EXPECT_FALSE(Box(dialog, 1012)->isTristate());
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.GetDlgItem(1))->text(), "OK");
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(1))->isDefault());
    auto* note = dialog.findChild<QLabel*>("static1");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith("Tick the downloads"));
    EXPECT_EQ(dialog.findChild<QLabel*>("static2")->text(), "Download Size:");
}

// White text on black for the dialog and its static texts, check boxes and the
// size box; the push buttons keep their own look.
TEST_F(DialogsTest, SettingsDialogsDrawWhiteOnBlack) {
    CDownloadDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));

    // Light text pixels are grey-white (smoothed), and nothing else is light.
    auto light = [&](const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qGray(c.rgb()) > 160) {
                    ++count;
                    EXPECT_LT(std::abs(c.red() - c.blue()), 16) << "not white at " << x << "," << y;
                }
            }
        return count;
    };
    // The left quarter of the check box is cut off so that its indicator is not counted as text.
    const QRect box = Box(dialog, 1003)->geometry();
    for (const QRect& text :
         {dialog.findChild<QWidget*>("static1")->geometry(), dialog.GetDlgItem(1007)->geometry(),
          box.adjusted(box.width() / 4, 0, 0, 0)}) {
        EXPECT_GT(light(text), 20) << "white text";
        EXPECT_EQ(image.pixelColor(text.topRight() + QPoint(-1, 1)), QColor(Qt::black));
    }
    const QRect ok = dialog.GetDlgItem(1)->geometry();
    // The sample lies a third of the width to the right of the centre, beside the short caption,
    // so that it measures the button's face and not its text.
    EXPECT_GT(qGray(image.pixel(ok.center() + QPoint(ok.width() / 3, 0))), 100)
        << "the OK button is not painted black";
    // The same brush answers for the dialog and each static control.
    EXPECT_EQ(dialog.palette().window().color(), QColor(Qt::black));
    EXPECT_EQ(Box(dialog, 1004)->palette().windowText().color(), QColor(Qt::white));
}

TEST_F(DialogsTest, LanguageDialogShowsTheFlagsOfTheCurrentModule) {
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.windowTitle(), "Language");
    for (std::size_t i = 0; i < CLanguageDlg::kFlags.size(); ++i) {
        SCOPED_TRACE(CLanguageDlg::kFlags[i].control);
        ASSERT_NE(dialog.m_flagButtons[i], nullptr);
        // The first flag picture is one pixel narrower than the others, 150 against 151.
        EXPECT_EQ(dialog.m_flagBitmaps[i].size(), QSize(i == 0 ? 150 : 151, 87));
        EXPECT_FALSE(dialog.m_flagButtons[i]->icon().isNull());
        EXPECT_TRUE(dialog.m_flagButtons[i]->isVisible());
    }
    // The OK and Cancel buttons exist in this dialog but stay hidden; a flag or the Escape key
    // ends it.
    EXPECT_FALSE(dialog.GetDlgItem(1)->isVisible());
    EXPECT_FALSE(dialog.GetDlgItem(2)->isVisible());
}

TEST_F(DialogsTest, ChoosingALanguageMakesItsHomeRegionTheSelection) {
    struct Case {
        const char* name;
        std::int32_t before;  // language chosen first, -1 for none
        const char* queryRegions;
        std::int32_t language;
        bool packPresent;
        const char* settings;  // lines 1 and 2
        const char* status105;
    };
    // In each case the old selection gives way to the home region of the chosen language, even
    // when the language does not change: "&c=2,3" becomes "&c=2" for language 5. With an absent
    // pack the number and the home region are still saved, as "&o=4" and "&c=5", but the texts
    // stay English.
    const Case cases[] = {
        {"German after UK Schools and Eastern Europe", -1, "&c=0,1,8", 8, true, "&o=8|&c=4",
         "Schließen Sie den Velmar210 an."},
        {"an absent pack", -1, "&c=0", 4, false, "&o=4|&c=5", "Connect the Velmar210."},
        {"English after French", 1, "&c=2,7", 0, true, "&o=0|&c=0", "Connect the Velmar210."},
        {"the current language again", 5, "&c=2,3", 5, true, "&o=5|&c=2", "Conecte el Velmar210."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run in one test and share the global state and the folder. The state is reset,
        // the program's own module made current and the old packs removed, or the case with an
        // absent pack could find one and InstallPack would fail on existing files.
        velmar::ResetGpsl(folder_ + "DFUpdate_corvane");
        velmar::UseProgramModule();
        for (const char* pack : {"Lang_FRA.Dll", "Lang_SWD.Dll", "Lang_SPN.Dll", "Lang_GER.Dll"})
            QFile::remove(QString::fromStdString(folder_ + pack));
        if (c.packPresent)
            for (const char* pack : {"Lang_FRA.Dll", "Lang_SPN.Dll", "Lang_GER.Dll"})
                InstallPack(pack);
        // A weak pointer watches the first pack without keeping it alive. A shared one would hold
        // the module itself, and the check that it stays loaded could not fail.
        std::weak_ptr<velmar::QtResourceModule> earlier;
        if (c.before >= 0) {
            CLanguageDlg first;
            first.SelectLanguage(c.before);
            earlier = g_languageDll;
        }
        g_gpsl.m_queryRegions = c.queryRegions;
        {
            // Opening the regions dialog fills the global flags from the saved text. They outlive
            // it, so the language dialog starts with a selection it has to replace, not with
            // cleared flags.
            CDownloadDlg regions;  // the selection as the regions dialog left it
            regions.Create();
        }

        CLanguageDlg dialog;
        ASSERT_TRUE(dialog.Create());
        dialog.SelectLanguage(c.language);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(g_gpsl.m_language, c.language);
        EXPECT_EQ(g_gpsl.m_queryLanguage, "&o=" + std::to_string(c.language));
        const std::string file = SettingsFile();
        EXPECT_EQ(Line(file, 0) + "|" + Line(file, 1), c.settings);
        // The home region is flagged 2, the indeterminate state, and not 1.
        EXPECT_EQ(g_regionFlags[static_cast<std::size_t>(velmar::HomeRegion(c.language))], 2);
        std::string status;
        // String 105 differs between the languages, so it tells which module the texts now come
        // from.
        velmar::LoadResourceString(105, status);
        EXPECT_EQ(status, c.status105);
        if (c.before >= 0 && c.before != c.language) {
            EXPECT_FALSE(earlier.expired()) << "a pack loaded before stays loaded";
        }
        // The pointer is set only while a pack is in use. English comes from the program's own
        // module and leaves it null, as does a pack that could not be loaded.
        EXPECT_EQ(g_languageDll != nullptr, c.packPresent && c.language != 0);
    }
}

TEST_F(DialogsTest, ClickingAFlagSwitchesAndCloses) {
    InstallPack("Lang_GER.Dll");
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // Unlike the direct calls of SelectLanguage in the other tests, this goes through the flag
    // button, so the link from button to language is tested too.
    QTest::mouseClick(dialog.GetDlgItem(1016), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_gpsl.m_language, 8);

    // Dialogs opened now are German, with the German flags.
    CDownloadDlg regions;
    ASSERT_TRUE(regions.Create());
    // The caption, and the unit "KB" where English has "Kb", come from the pack. The size is 500
    // because only the German home region 4 is selected.
    EXPECT_EQ(Box(regions, 1003)->text(), "Deutschland, Österreich, Schweiz");
    EXPECT_EQ(SizeBox(regions), "500 KB");
    EXPECT_EQ(States(regions), "----?----");
}

TEST_F(DialogsTest, EscapeLeavesTheLanguageAlone) {
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(g_gpsl.m_queryLanguage, "");
    // Choosing a language writes the settings file, so its absence shows that nothing was saved.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder_ + "Velmar210")));
}

// A pack that is damaged or no resource file at all is treated like a missing
// one: English, no message.
TEST_F(DialogsTest, DamagedPackLeavesEnglishSilently) {
    QFile real(QStringLiteral(VELMAR_DIST_DIR "/Lang_GER.Dll"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray bytes = real.readAll();
    // The halved content and the first 24 bytes begin like the real pack, so a look at the opening
    // bytes alone would let them through. The other two are plain text and an empty file.
    const QByteArray damaged[] = {
        QByteArray("MZ this is not a resource file"),
        bytes.left(bytes.size() / 2),
        bytes.left(24),
        QByteArray(),
    };
    for (const QByteArray& content : damaged) {
        SCOPED_TRACE(content.size());
        QFile pack(QString::fromStdString(folder_ + "Lang_GER.Dll"));
        ASSERT_TRUE(pack.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pack.write(content);
        pack.close();
        // Returns to English before each content, so that the text read below shows what this pack
        // led to.
        velmar::UseProgramModule();
        CLanguageDlg dialog;
        dialog.SelectLanguage(8);
        // The choice of language stands even though its pack cannot be used.
        EXPECT_EQ(g_gpsl.m_language, 8);
        std::string status;
        velmar::LoadResourceString(105, status);
        EXPECT_EQ(status, "Connect the Velmar210.");
        CDownloadDlg regions;  // English dialogs still open
        EXPECT_TRUE(regions.found());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// While a pack is current, a dialog it lacks is not found and does not open.
TEST_F(DialogsTest, DialogThePackLacksDoesNotOpen) {
    ASSERT_TRUE(QFile::copy(VELMAR_TEST_PACK, QString::fromStdString(folder_ + "Lang_FRA.Dll")));
    // This pack loads without trouble under the French name. What it lacks are the dialogs, and
    // the program's English ones do not step in for them.
    ASSERT_TRUE(velmar::SelectLanguageModule(1, folder_));
    CDownloadDlg regions;
    EXPECT_FALSE(regions.found());
    // DoModal returns -1 at once when the dialog was not found, so no event loop starts that the
    // test would have to end.
    EXPECT_EQ(regions.DoModal(), -1);
    CLanguageDlg language;
    EXPECT_EQ(language.DoModal(), -1);
}

// Runs `act` on the modal dialog that `open` brings up, then lets it return.
template <typename Dialog, typename Act>
bool OnModal(const std::function<void()>& open, Act act) {
    bool seen = false;
    // The timer is set before `open` is called because `open` does not return while the dialog is
    // up. It fires inside the dialog's own event loop, so `act` must close the dialog or the test
    // hangs.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        seen = dialog != nullptr;
        // A modal window of another type is closed unseen, so that `open` can return and the
        // caller gets false.
        if (dialog != nullptr)
            act(*dialog);
        else if (QApplication::activeModalWidget() != nullptr)
            QApplication::activeModalWidget()->close();
    });
    open();
    return seen;
}

TEST_F(DialogsTest, FrameCommandsOpenTheDialogsAndRedrawInTheNewLanguage) {
    InstallPack("Lang_GER.Dll");
    CMainFrame::Options options;
    // The frame is used here for its commands and texts alone, so its view runs without the
    // worker.
    options.view.startWorker = false;
    CMainFrame frame(options);
    frame.show();
    const QString caption = frame.windowTitle();

    // The saved text is set after the frame exists, so the dialog has to read it when the command
    // opens it.
    g_gpsl.m_queryRegions = "&c=0,7";
    EXPECT_TRUE(OnModal<CDownloadDlg>([&] { frame.action(CMainFrame::kRegionsCommand)->trigger(); },
                                      [](CDownloadDlg& dialog) {
                                          EXPECT_EQ(States(dialog), "?------x-");
                                          QTest::mouseClick(dialog.GetDlgItem(2), Qt::LeftButton);
                                      }));

    EXPECT_TRUE(OnModal<CLanguageDlg>(
        [&] { frame.action(CMainFrame::kLanguageCommand)->trigger(); },
        [](CLanguageDlg& dialog) { QTest::mouseClick(dialog.GetDlgItem(1016), Qt::LeftButton); }));
    EXPECT_EQ(g_gpsl.m_language, 8);
    // The same frame takes on the German menu texts without being built again.
    EXPECT_EQ(frame.action(CMainFrame::kLanguageCommand)->text(), "Sprache...");
    EXPECT_EQ(frame.action(CMainFrame::kRegionsCommand)->text(), "Regionen...");
    EXPECT_EQ(frame.windowTitle(), caption) << "the caption is set once";

    EXPECT_TRUE(OnModal<velmar::AboutDialog>(
        [&] { frame.action(CMainFrame::kAboutCommand)->trigger(); },
        [](velmar::AboutDialog& about) {
            EXPECT_EQ(about.windowTitle(), "Info über DFUpdate_corvane");
            EXPECT_EQ(about.findChild<QLabel*>("static1")->text(), "DFUpdate_corvane Version 1.0");
            // The black background belongs to the settings dialogs; the about dialog keeps its own
            // colours.
            EXPECT_NE(about.palette().window().color(), QColor(Qt::black));
            QTest::mouseClick(about.GetDlgItem(1), Qt::LeftButton);
        }));
}

}  // namespace

namespace {

// The baseline of a line of light text on black in an area of a picture: the
// lowest row that holds at least a third as much ink as the fullest row (so a
// descender, like the g of "Downloadgröße:", does not count). -1 for no ink.
int Baseline(const QImage& image, const QRect& area) {
    // One counter for each row of the area, holding the number of pixels brighter than 128. The
    // area must lie inside the picture and have at least one row, since the largest counter is
    // read without a check.
    std::vector<int> ink(static_cast<std::size_t>(area.height()), 0);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink[static_cast<std::size_t>(y - area.top())] += qGray(image.pixel(x, y)) > 128;
    const int fullest = *std::max_element(ink.begin(), ink.end());
    // Goes from the bottom row upwards. If the fullest row has 30 light pixels, a descender row
    // with 4 is skipped because 12 < 30, and a row with 10 is taken because 30 >= 30. Without ink
    // the loop does not run at all.
    for (int row = area.height() - 1; row >= 0 && fullest > 0; --row)
        if (3 * ink[static_cast<std::size_t>(row)] >= fullest)
            return area.top() + row;
    return -1;
}

// Rows of an area whose pixels are all of one colour.
bool Solid(const QImage& image, const QRect& area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

}  // namespace

// Each flag sits in a light frame on the black, never beside white strips; the
// current language's flag is marked and has the keyboard focus, which shows.
TEST_F(DialogsTest, FlagsAreFramedAndTheCurrentOneIsMarkedWithTheFocus) {
    // The marked flag follows the language number alone, so no German pack is needed here.
    g_gpsl.m_language = 8;
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // A widget has the keyboard focus only in the active window, so the checks of the focus and
    // its rectangle depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* german = dynamic_cast<velmar::BitmapButton*>(dialog.GetDlgItem(1016));
    auto* british = dynamic_cast<velmar::BitmapButton*>(dialog.GetDlgItem(1010));
    ASSERT_NE(german, nullptr);
    ASSERT_NE(british, nullptr);
    EXPECT_TRUE(german->marked());
    EXPECT_TRUE(german->hasFocus());
    EXPECT_FALSE(british->marked());

    using B = velmar::BitmapButton;
    // The colour is read from the active group because the window is active when the button is
    // drawn.
    const QColor highlight = german->palette().color(QPalette::Active, QPalette::Highlight);
    for (auto* button : {german, british}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The picture is brought to a format without transparency, so that its pixels can be
        // compared with plain colours.
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int mid = image.height() / 2;
        // Between the focus rectangle and the mark, and between the mark and the
        // picture's frame: the dialog's black.
        EXPECT_EQ(image.pixelColor(B::kFocusInset + 1, mid), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(B::kPictureInset - 2, mid), QColor(Qt::black));
        const QColor mark = image.pixelColor(B::kMarkInset + 1, mid);
        EXPECT_EQ(mark, button->marked() ? highlight : QColor(Qt::black));
        // The dashed focus rectangle along the top edge.
        int dashes = 0;
        // Adds one for each white pixel in the row of the focus rectangle. Whether there are any
        // is what counts, since the place of the dashes is up to the drawing.
        for (int x = 0; x < image.width(); ++x)
            dashes += image.pixelColor(x, B::kFocusInset) == QColor(Qt::white);
        EXPECT_EQ(dashes > 0, button->hasFocus());
    }

    // The picture's frame is light all round, the German black stripe included,
    // and the flag keeps its proportions: black beside it, no white strips.
    const QImage image = german->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The search starts just right of the mark, whose highlight colour could otherwise pass for
    // the frame, and stops at the first light pixel.
    int left = B::kMarkInset + B::kMarkWidth + 1;
    while (left < image.width() / 2 && qGray(image.pixel(left, image.height() / 2)) < 128)
        ++left;
    ASSERT_LT(left, image.width() / 2) << "no frame found";
    int frameTop = image.height() / 2;
    // Climbs the frame's left edge from the middle of the picture to its topmost light pixel,
    // which gives the row of the upper edge.
    while (frameTop > 0 && qGray(image.pixel(left, frameTop - 1)) >= 128)
        --frameTop;
    EXPECT_GE(qGray(image.pixel(left + image.width() / 4, frameTop)), 128)
        << "the frame runs along the black stripe";
    // Two rows below the upper edge the flag itself must show, so a frame that is too thick, or a
    // light strip above the flag, fails here.
    EXPECT_EQ(image.pixelColor(left + image.width() / 4, frameTop + 2), QColor(Qt::black))
        << "the German flag's top stripe";
    // A column one pixel wide just inside the focus rectangle, without two rows at either end,
    // must be black from top to bottom.
    EXPECT_TRUE(Solid(image, QRect(B::kFocusInset + 1, 0, 1, image.height()).adjusted(0, 2, 0, -2),
                      Qt::black));
}

// The focus moves between the flags with the arrow keys, and Enter chooses the
// flag that has it.
TEST_F(DialogsTest, KeyboardChoosesAFlag) {
    InstallPack("Lang_FRA.Dll");
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(dialog.GetDlgItem(1010)->hasFocus()) << "English is current";
    // The keys go to whichever widget has the focus at that moment, so Enter reaches the flag that
    // the arrow key moved to.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_TRUE(dialog.GetDlgItem(1013)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_gpsl.m_language, 1);
}

// "Download Size:" reads on one line with its value, in English and in the
// wider layout of the packs.
TEST_F(DialogsTest, DownloadSizeLabelSharesItsValuesLine) {
    for (std::int32_t language : {0, 8}) {
        SCOPED_TRACE(language);
        // The module is taken straight from the build's folder, so no pack is copied. It supplies
        // the texts and the layout, and the language number set next decides the home region.
        ASSERT_TRUE(velmar::SelectLanguageModule(language, VELMAR_DIST_DIR "/"));
        g_gpsl.m_language = language;
        CDownloadDlg dialog;
        ASSERT_TRUE(dialog.Create());
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QWidget* label = dialog.findChild<QLabel*>(QStringLiteral("static2"));
        QWidget* value = dialog.GetDlgItem(CDownloadDlg::kSizeBox);
        ASSERT_NE(label, nullptr);
        const int labelBaseline = Baseline(image, label->geometry());
        // The two leftmost columns are left out, where a light border would count as ink in nearly
        // every row.
        const int valueBaseline = Baseline(image, value->geometry().adjusted(2, 0, 0, 0));
        // Baseline gives -1 when it finds no ink. Two missing texts would then be level with each
        // other and pass the comparison below.
        ASSERT_GE(labelBaseline, 0);
        ASSERT_GE(valueBaseline, 0);
        EXPECT_NEAR(labelBaseline, valueBaseline, 1);
        dialog.close();
    }
}

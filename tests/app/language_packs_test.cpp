// The shipped language packs and the program's own resources: every pack loads,
// has every string and dialog text the program asks for, its templates and the
// flag pictures, and its texts fit the controls they are shown in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <set>

#include "app/about_dialog.h"
#include "app/dialog_template.h"
#include "app/download_dlg.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "app/template_dialog.h"
#include "platform/resource_module.h"
#include "resources/qt_resource_module.h"
#include "strings/string_table.h"
#include "support/scoped_port.h"

namespace {

struct Pack {
    std::int32_t language;
    const char* file;
    const char* caption130;  // the language dialog's caption, in the pack's language
};

const Pack kPacks[] = {
    {1, "Lang_FRA.Dll", "Langue"}, {2, "Lang_DUT.Dll", "Taal"},   {3, "Lang_FIN.Dll", "Kieli"},
    {4, "Lang_SWD.Dll", "Språk"},  {5, "Lang_SPN.Dll", "Idioma"}, {8, "Lang_GER.Dll", "Sprache"},
};

std::string PackPath(const Pack& pack) {
    return std::string(VELMAR_DIST_DIR "/") + pack.file;
}

velmar::StringTable TableOf(const velmar::QtResourceModule& module) {
    QFile file(QString::fromStdString(module.Path("strings/table.strtab")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return velmar::StringTable::Parse(
        std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

class LanguagePacksTest : public ::testing::Test {
protected:
    void TearDown() override { velmar::UseProgramModule(); }

    // Whichever module a test makes current is undone afterwards.
    const velmar::test::ScopedPort<velmar::SetResourceModule> strings_{nullptr};
};

TEST_F(LanguagePacksTest, EveryPackHasEveryStringTemplateAndFlag) {
    const auto program = velmar::QtResourceModule::Program();
    const velmar::StringTable english = TableOf(*program);
    ASSERT_FALSE(english.entries().empty());
    for (const Pack& pack : kPacks) {
        SCOPED_TRACE(pack.file);
        const auto module = velmar::QtResourceModule::LoadPack(PackPath(pack));
        ASSERT_NE(module, nullptr) << "not built into the program folder";
        const velmar::StringTable table = TableOf(*module);
        std::set<std::string> missing, untranslated;
        for (const auto& [key, text] : english.entries()) {
            const auto it = table.entries().find(key);
            if (it == table.entries().end())
                missing.insert(key);
        }
        EXPECT_TRUE(missing.empty()) << "first missing: " << *missing.begin();
        for (const std::string key : {"104", "105", "111", "dialog131/caption", "dialog131/1003"})
            EXPECT_NE(table.Find(key), english.Find(key)) << key << " is not translated";
        EXPECT_EQ(table.Find("dialog130/caption"), pack.caption130);
        // The size format is filled in by replacement: one %i and no other directive.
        const std::string size = table.Find("dialog131/size").value_or("");
        EXPECT_EQ(size.find("%i"), size.rfind('%')) << size;

        for (int id : {100, 130, 131}) {
            SCOPED_TRACE(id);
            const auto dialog = velmar::LoadDialogTemplate(*module, id);
            ASSERT_TRUE(dialog.has_value());
            EXPECT_TRUE(table.Find(dialog->Key("caption")));
            for (const auto& control : dialog->controls) {
                if (!control.textKey.empty()) {
                    EXPECT_TRUE(table.Find(dialog->Key(control.textKey))) << control.textKey;
                }
            }
        }
        for (int id = 144; id <= 150; ++id) {
            const QImage flag(
                QString::fromStdString(module->Path("bitmaps/" + std::to_string(id) + ".bmp")));
            EXPECT_EQ(flag.size(), QSize(id == 144 ? 150 : 151, 87)) << id;
            const QImage sharp(
                QString::fromStdString(module->Path("bitmaps/" + std::to_string(id) + "@2x.bmp")));
            EXPECT_EQ(sharp.size(), flag.size() * 2) << id;
        }
    }
}

// What the user sees must not be cut off: each box's text fits beside its
// square, the multi-line box in its lines, the notes in their rectangles.
TEST_F(LanguagePacksTest, TranslatedTextsFitTheirControls) {
    const std::string folder = VELMAR_DIST_DIR "/";
    for (std::int32_t language : {0, 1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(velmar::SelectLanguageModule(language, folder));
        CDownloadDlg regions;
        ASSERT_TRUE(regions.found());
        const QFontMetrics metrics(regions.font());
        for (int id : CDownloadDlg::kRegionBoxes) {
            auto* box = qobject_cast<QCheckBox*>(regions.GetDlgItem(id));
            const int square =
                box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
            const QStringList lines = box->text().split('\n');
            for (const QString& line : lines)
                EXPECT_LE(square + metrics.horizontalAdvance(line), box->width())
                    << line.toStdString();
            EXPECT_LE(lines.size() * metrics.lineSpacing(), box->height() + metrics.leading())
                << box->text().toStdString();
        }
        // The notes of the regions dialog and both lines of the About box.
        velmar::AboutDialog about(nullptr);
        ASSERT_TRUE(about.found());
        for (const velmar::TemplateDialog* dialog : {static_cast<velmar::TemplateDialog*>(&regions),
                                                     static_cast<velmar::TemplateDialog*>(&about)})
            for (auto* label : dialog->findChildren<QLabel*>()) {
                if (label->text().isEmpty())
                    continue;  // the icon
                const QRect needed = QFontMetrics(label->font())
                                         .boundingRect(QRect(0, 0, label->width(), 10000),
                                                       Qt::TextWordWrap, label->text());
                EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
                EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            }
    }
}

// The flag pictures as the program carries them: 16-colour bitmaps whose
// colours lie where each flag's geometry puts them.
TEST_F(LanguagePacksTest, FlagPicturesFollowTheFlagsGeometry) {
    struct Sample {
        int bitmap;
        QPoint at;
        QRgb color;
    };
    const QRgb white = qRgb(255, 255, 255);
    const Sample samples[] = {
        // United Kingdom: red cross, blue field, and the red diagonal below the
        // white's centre line at the hoist, above it in the fly.
        {144, {75, 43}, qRgb(0xC8, 0x10, 0x2E)},
        {144, {75, 3}, qRgb(0xC8, 0x10, 0x2E)},
        {144, {2, 43}, qRgb(0xC8, 0x10, 0x2E)},
        {144, {40, 8}, qRgb(0x01, 0x21, 0x69)},
        {144, {24, 15}, qRgb(0xC8, 0x10, 0x2E)},
        {144, {24, 11}, white},
        {144, {124, 15}, white},
        {144, {124, 11}, qRgb(0xC8, 0x10, 0x2E)},
        // France: blue, white, red from the hoist.
        {145, {10, 43}, qRgb(0x00, 0x23, 0x95)},
        {145, {75, 43}, white},
        {145, {140, 43}, qRgb(0xED, 0x29, 0x39)},
        // Netherlands: red, white, blue from the top.
        {146, {75, 10}, qRgb(0xAE, 0x1C, 0x28)},
        {146, {75, 43}, white},
        {146, {75, 80}, qRgb(0x21, 0x46, 0x8B)},
        // Spain: the yellow band is twice as high as each red one.
        {147, {75, 18}, qRgb(0xAA, 0x15, 0x1B)},
        {147, {75, 25}, qRgb(0xF1, 0xBF, 0x00)},
        {147, {75, 62}, qRgb(0xF1, 0xBF, 0x00)},
        {147, {75, 68}, qRgb(0xAA, 0x15, 0x1B)},
        // Germany: black, red, gold.
        {148, {75, 10}, qRgb(0, 0, 0)},
        {148, {75, 43}, qRgb(0xDD, 0x00, 0x00)},
        {148, {75, 80}, qRgb(0xFF, 0xCE, 0x00)},
        // Finland and Sweden: the cross stands off centre, towards the hoist.
        {149, {50, 10}, qRgb(0x00, 0x2F, 0x6C)},
        {149, {20, 10}, white},
        {149, {120, 43}, qRgb(0x00, 0x2F, 0x6C)},
        {149, {120, 80}, white},
        {150, {55, 10}, qRgb(0xFE, 0xCC, 0x02)},
        {150, {20, 10}, qRgb(0x00, 0x6A, 0xA7)},
        {150, {120, 43}, qRgb(0xFE, 0xCC, 0x02)},
        {150, {100, 20}, qRgb(0x00, 0x6A, 0xA7)},
    };
    // Each flag also comes at twice the resolution, for screens scaled by two:
    // the same geometry, sampled at the same places.
    const auto program = velmar::QtResourceModule::Program();
    auto path = [&](int id, const char* suffix) {
        return QString::fromStdString(program->Path("bitmaps/" + std::to_string(id) + suffix));
    };
    for (int id = 144; id <= 150; ++id)
        for (const char* suffix : {".bmp", "@2x.bmp"}) {
            QFile file(path(id, suffix));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id << suffix;
            const QByteArray bytes = file.readAll();
            ASSERT_GE(bytes.size(), 54);
            EXPECT_EQ(bytes.left(2), "BM");
            EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 4) << "bits a pixel of " << id;
        }
    for (const Sample& s : samples) {
        SCOPED_TRACE(testing::Message() << s.bitmap << " at " << s.at.x() << "," << s.at.y());
        const QImage flag(path(s.bitmap, ".bmp"));
        const QImage sharp(path(s.bitmap, "@2x.bmp"));
        ASSERT_FALSE(flag.isNull());
        ASSERT_EQ(sharp.size(), flag.size() * 2);
        EXPECT_EQ(flag.pixel(s.at), s.color);
        EXPECT_EQ(sharp.pixel(s.at * 2 + QPoint(1, 1)), s.color);
    }
}

}  // namespace

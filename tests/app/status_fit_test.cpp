// Every message of the window is shown whole, in every language: the longest
// status texts, with the notes under them, fit the status area (wrapped and,
// where needed, smaller). The suite ScreenScale runs again at scale 2
// (app_scaled_tests); the pictures drawn are kept in the test's folder
// (VELMAR_KEEP_PICTURES=DIR keeps them there) for a look.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "app/dfupdate_view.h"
#include "app/language.h"
#include "app/status_fit.h"
#include "dbpackage/database_check.h"
#include "frame_fixture.h"
#include "platform/resource_module.h"
#include "workflow/database_at_start.h"
#include "workflow/device_results.h"
#include "workflow/update_state.h"

namespace {

using ScreenScale = velmar::test::FrameTest;

// The fallback is taken by value so the loader has a string of its own to overwrite; the caller's
// literal is untouched.
std::string Text(unsigned id, std::string fallback) {
    velmar::LoadResourceString(id, fallback);
    return fallback;
}

// Only the first "%s" is replaced, as plain text, so any other percent sign in a translation stays
// as it is. A format without the placeholder comes back unchanged.
std::string Filled(std::string format, const std::string& value) {
    if (const std::size_t at = format.find("%s"); at != std::string::npos)
        format.replace(at, 2, value);
    return format;
}

TEST_F(ScreenScale, EveryMessageFitsTheStatusAreaInEveryLanguage) {
    ShowFrame();
    CDFUpdate_corvaneView& view = *frame_->view();
    // Taken once, before the language loop, so the texts of each language are measured against the
    // same rectangle.
    const QRect area = view.m_statusRect;
    const std::string installed = "/usr/share/velmar210/Velmar210DB_E.txt";
    const char* keep = std::getenv("VELMAR_KEEP_PICTURES");
    const std::string pictures = keep != nullptr ? std::string(keep) + "/" : folder_;
    // 0 is the program's own English.
    for (const std::int32_t language : {0, 1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(language);
        // The module has to be selected before any text below is built, because the lookups read
        // from whichever module is current.
        ASSERT_TRUE(velmar::SelectLanguageModule(language, VELMAR_DIST_DIR "/"));
        velmar::DatabaseVerdict damaged;
        damaged.file = installed;
        damaged.problem = "the database ends in the middle of line 43269: the file is incomplete";
        const std::string failed = Text(velmar::kStringFailed, "Update Failed.") + "\n" +
                                   Text(161, "The Velmar210 now holds an incomplete database.");
        const std::string result = velmar::DeviceResultText("12345678", failed, 3) +
                                   "\n3 of 4 Velmar210s updated. " + "Not updated: 12345679.";
        struct Message {
            const char* name;
            std::string status;
            std::vector<std::string> note;
        };
        // An empty note leaves the whole area to the status; otherwise both have to share it.
        const std::vector<Message> messages = {
            {"damaged database", velmar::DatabaseProblemText(damaged), {}},
            {"no permission, installed",
             Filled(Text(115, ""), "/usr/lib/udev/rules.d/70-velmar210.rules"),
             {}},
            {"no permission, program folder",
             Filled(Text(116, ""), "/home/someone/Velmar210/70-velmar210.rules"),
             {}},
            {"failed, with its result and the log",
             failed,
             {result, "Details are in the update log ~/.local/state/velmar210/updates.log"}},
            {"a line left out",
             Text(velmar::kStringComplete, "Download complete."),
             {velmar::DeviceResultText("12345678", "Download complete.", 0),
              Filled(Text(183, ""),
                     "line 50001: 51.123456,-0.123456,3,30,0,0,180,3,1,2,3,4,5,6,7,8,9,10")}},
        };
        for (const Message& m : messages) {
            SCOPED_TRACE(m.name);
            const QString status = QString::fromStdString(m.status);
            QStringList note;
            for (const std::string& line : m.note)
                note << QString::fromStdString(line);
            // The length is counted on the QString, in UTF-16 units, and not on the UTF-8 string:
            // an "é" counts once here but takes two bytes in m.status.
            const velmar::StatusFit fit = velmar::FitStatus(
                status, note, area,
                CDFUpdate_corvaneView::StatusFont(static_cast<std::size_t>(status.size())));
            // A text that does not fit fails without ending the test, so its picture is still
            // drawn and the remaining texts are still checked.
            EXPECT_TRUE(fit.fits) << m.status;
            // The picture of it, at the screen's scale.
            const qreal ratio = view.devicePixelRatioF();
            // The size is in device pixels: an area 300 wide becomes 308 with its margins, and 616
            // at ratio 2. Setting the ratio before the painter starts lets all drawing below use
            // the view's logical coordinates.
            QImage image((area.size() + QSize(8, 8)) * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::black);
            QPainter painter(&image);
            const QRect inside(QPoint(4, 4), area.size());
            painter.setPen(Qt::darkGray);
            // The outline lies just outside the area, so it covers no text. For columns 4 to 103
            // it is drawn at 3 and 104.
            painter.drawRect(inside.adjusted(-1, -1, 0, 0));
            painter.setFont(fit.statusFont);
            painter.setPen(Qt::white);
            painter.drawText(inside, fit.statusFlags, velmar::Breakable(status));
            painter.setFont(fit.noteFont);
            // QRect::bottom() is the last row inside, hence the + 1. With rows 4 to 93 and a note
            // 24 high, the note starts at 70 and ends on row 93.
            int top = inside.bottom() + 1 - fit.noteHeight;
            for (const QString& line : note) {
                // Measured with the font, flags and width used for drawing, so a wrapped line
                // pushes the next one down by its full height.
                const int height =
                    velmar::WrappedHeight(fit.noteFont, fit.noteFlags, inside.width(), line);
                painter.drawText(QRect(inside.left(), top, inside.width(), height), fit.noteFlags,
                                 velmar::Breakable(line));
                top += height;
            }
            painter.end();
            std::string file = pictures + "status_" + std::to_string(language) + "_" + m.name;
            // Only the part after the folder is changed, as the folder's own path may contain
            // spaces.
            std::replace(file.begin() + static_cast<std::ptrdiff_t>(pictures.size()), file.end(),
                         ' ', '_');
            image.save(QString::fromStdString(file + (ratio > 1 ? "@2x.png" : ".png")));
        }
    }
    // The selected module is shared by the whole program, so later tests get the built-in English
    // back.
    velmar::UseProgramModule();
}

}  // namespace

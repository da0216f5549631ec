// The frame and the About box in a real X11 window under a window manager, which
// puts the window into a frame of its own and reports that frame's margins only
// after the window is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/about_dialog.h"
#include "app/language.h"
#include "app/main_frame.h"
#include "app/text_progress_ctrl.h"
#include "app/view_layout.h"
#include "devicelink/gpsl.h"
#include "frame_fixture.h"
#include "platform/resource_module.h"
#include "support/test_support.h"

namespace {

constexpr int kWaitMs = 10000;  // a window manager on a loaded machine

// One number of an X tool's output: the first match of `pattern`'s groups.
std::vector<int> Numbers(const std::string& text, const char* pattern) {
    std::vector<int> numbers;
    const auto match =
        QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text));
    for (int i = 1; i <= match.lastCapturedIndex(); ++i)
        numbers.push_back(match.captured(i).toInt());
    return numbers;
}

using RealWindowTest = velmar::test::FrameTest;

// 390 x 330 outside, as the window manager draws it, and the view laid out
// for the client area that is left.
TEST_F(RealWindowTest, FrameIsOuterSizeWithTheWindowManagersFrame) {
    ShowFrame(kWaitMs);
    CDFUpdate_corvaneView& view = *frame_->view();
    const auto laidOutForItsSize = [&] {
        auto* bar = g_progressBar.window();
        return bar != nullptr &&
               bar->geometry() ==
                   velmar::ComputeViewLayout(view.width(), view.height()).progress.ToQRect();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return frame_->frameGeometry().size() == CMainFrame::kOuterSize &&
                   frame_->size() != CMainFrame::kOuterSize && laidOutForItsSize();
        },
        kWaitMs))
        << "outer " << frame_->frameGeometry().width() << "x" << frame_->frameGeometry().height()
        << ", client " << frame_->width() << "x" << frame_->height();
    const QRect statusArea =
        velmar::ComputeViewLayout(view.width(), view.height()).status.ToQRect();
    EXPECT_EQ(view.m_statusRect, statusArea);

    // The same seen from outside Qt: the client window and the frame extents the
    // window manager announced.
    const std::string id = std::to_string(frame_->winId());
    const auto client = velmar::test::RunCommand("xwininfo -id " + id);
    const auto extents = velmar::test::RunCommand("xprop -id " + id + " _NET_FRAME_EXTENTS");
    ASSERT_EQ(client.exit, 0) << client.out;
    ASSERT_EQ(extents.exit, 0) << extents.out;
    const auto width = Numbers(client.out, R"(Width: (\d+))");
    const auto height = Numbers(client.out, R"(Height: (\d+))");
    const auto edges = Numbers(extents.out, R"(= (\d+), (\d+), (\d+), (\d+))");
    ASSERT_EQ(width.size(), 1u) << client.out;
    ASSERT_EQ(height.size(), 1u) << client.out;
    ASSERT_EQ(edges.size(), 4u) << extents.out;
    EXPECT_GT(edges[2], 0) << "the window manager draws a title bar";
    EXPECT_EQ(width[0] + edges[0] + edges[1], 390) << client.out << extents.out;
    EXPECT_EQ(height[0] + edges[2] + edges[3], 330) << client.out << extents.out;
}

// Every line of the About box is shown whole, in every language, with the
// program's icon in its slot.
TEST_F(RealWindowTest, AboutBoxShowsItsWholeTextInEveryLanguage) {
    const QString shots = qEnvironmentVariable("VELMAR_X11_SHOTS");
    for (std::int32_t language : {0, 1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(velmar::SelectLanguageModule(language, VELMAR_DIST_DIR "/"));
        velmar::AboutDialog about(nullptr);
        ASSERT_TRUE(about.Create());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, kWaitMs));
        for (const char* name : {"static1", "static2"}) {
            auto* label = about.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            ASSERT_FALSE(label->text().isEmpty()) << name;
            const QRect needed = QFontMetrics(label->font())
                                     .boundingRect(QRect(0, 0, label->width(), 10000),
                                                   Qt::TextWordWrap, label->text());
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
            EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            EXPECT_TRUE(about.rect().contains(label->geometry())) << name;
        }
        auto* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull()) << "the icon slot shows the program's icon";
        if (!shots.isEmpty())
            about.grab().save(QDir(shots).filePath(QStringLiteral("about_%1.png").arg(language)));
        about.close();
    }
}

}  // namespace

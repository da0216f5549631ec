// The progress bar read back from its pixels, its repaint economy, its text
// semantics and calls from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <thread>

#include "app/color.h"
#include "app/text_progress_ctrl.h"

using velmar::ColorRef;
using velmar::ToQColor;

namespace {

constexpr ColorRef kBar = 0x008000;   // green
constexpr ColorRef kBack = 0xFFFFFF;  // white
// Text colours chosen so that a glyph edge blended with its own fill is still
// nearer its own text colour than the other one.
constexpr ColorRef kText = 0xFF0000;     // blue, over the rest
constexpr ColorRef kBarText = 0x0000FF;  // red, over the done part

struct Counts {
    int bar = 0, back = 0;      // pixels exactly of a fill colour
    int text = 0, barText = 0;  // other pixels, by the nearer of the two text colours
};

int Distance(QRgb a, ColorRef b) {
    QColor c = ToQColor(b);
    int dr = qRed(a) - c.red(), dg = qGreen(a) - c.green(), db = qBlue(a) - c.blue();
    return dr * dr + dg * dg + db * db;
}

// Pixel counts in columns [from, to) of an image. Glyph edges are blended with
// the fill, so a pixel that is not a fill counts for the text colour it is nearer.
Counts Count(const QImage& image, int from, int to) {
    Counts c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < to; ++x) {
            QRgb p = image.pixel(x, y);
            if (Distance(p, kBar) == 0)
                ++c.bar;
            else if (Distance(p, kBack) == 0)
                ++c.back;
            else if (Distance(p, kText) < Distance(p, kBarText))
                ++c.text;
            else
                ++c.barText;
        }
    return c;
}

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_.resize(240, 40);
        ASSERT_TRUE(bar_.Create(&parent_, QRect(10, 8, 200, 24), 10005));
        bar_.SetBarColor(kBar);
        bar_.SetBackColor(kBack);
        bar_.SetTextColor(kText);
        bar_.SetBarTextColor(kBarText);
        parent_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
        QApplication::processEvents();
    }

    QImage Grab() {
        QApplication::processEvents();
        return bar_.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    int Paints() {
        QApplication::processEvents();
        return bar_.window()->paintCount();
    }

    QWidget parent_;
    CTextProgressCtrl bar_;
};

TEST_F(ProgressBarTest, FillsAndTextColoursOnEachSideOfTheEdge) {
    struct Case {
        int pos;
        const char* caption;
        bool showText;
        int edge;       // done width for a 200-pixel bar
        bool doneText;  // text drawn over the done part
        bool restText;  // text drawn over the rest
    };
    const Case cases[] = {
        {0, "", true, 0, false, true},
        {100, "", true, 200, true, false},
        {50, "A caption long enough to cross the edge", true, 100, true, true},
        {50, "", false, 100, false, false},
        {37, "", true, 74, false, true},  // "37%" lies right of the edge
        {53, "", true, 106, true, true},  // "53%" straddles it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " caption '" << c.caption << "'"
                                        << " showText " << c.showText);
        bar_.SetShowText(c.showText);
        bar_.SetWindowText(c.caption);
        bar_.SetPos(c.pos);
        QImage image = Grab();
        ASSERT_EQ(image.width(), 200);
        Counts done = Count(image, 0, c.edge);
        Counts rest = Count(image, c.edge, 200);
        // Fill colours: the done part never shows the back colour, nor the rest the bar colour.
        EXPECT_EQ(done.back, 0);
        EXPECT_EQ(rest.bar, 0);
        EXPECT_EQ(done.text, 0) << "rest-side text colour leaked over the done part";
        EXPECT_EQ(rest.barText, 0) << "done-side text colour leaked over the rest";
        EXPECT_EQ(done.bar > 0, c.edge > 0);
        EXPECT_EQ(rest.back > 0, c.edge < 200);
        if (!c.showText) {
            EXPECT_EQ(done.barText + rest.text, 0);
            continue;
        }
        // Text is drawn wherever its half lies: over the done part in the bar-text
        // colour, over the rest in the text colour.
        EXPECT_EQ(done.barText > 0, c.doneText) << "done side";
        EXPECT_EQ(rest.text > 0, c.restText) << "rest side";
    }
}

TEST_F(ProgressBarTest, CaptionReplacesThePercentageUntilCleared) {
    bar_.SetPos(57);
    QImage percentage = Grab();
    bar_.SetWindowText("57%");
    EXPECT_EQ(Grab(), percentage) << "no caption shows the percentage as \"%d%%\"";
    bar_.SetWindowText("Done");
    EXPECT_NE(Grab(), percentage);
    bar_.SetWindowText(nullptr);  // a null caption counts as the empty one
    EXPECT_EQ(bar_.GetWindowText(), "");
    EXPECT_EQ(Grab(), percentage);

    // A single blank hides the percentage: the same picture as no text at all.
    bar_.SetWindowText(" ");
    QImage blank = Grab();
    bar_.SetWindowText("");
    bar_.SetShowText(false);
    EXPECT_EQ(Grab(), blank);
}

TEST_F(ProgressBarTest, RepaintsOnlyWhenSomethingVisibleChanges) {
    int before = Paints();
    // 200 pixels wide: each position is two pixels, so every change moves the edge.
    EXPECT_EQ(bar_.SetPos(50), 0);
    EXPECT_EQ(bar_.window()->paintCount(), before + 1) << "SetPos paints before returning";
    EXPECT_EQ(bar_.SetPos(50), 50);
    EXPECT_EQ(Paints(), before + 1) << "same position";

    bar_.SetWindowText("Busy");
    bar_.SetWindowText("Busy");
    EXPECT_EQ(Paints(), before + 2) << "same caption twice paints once";
    bar_.SetShowText(true);
    EXPECT_EQ(Paints(), before + 2) << "show-text already on";

    // Colours alone do not repaint.
    bar_.SetBarColor(velmar::kRed);
    EXPECT_EQ(Paints(), before + 2);

    // At 150 pixels a position step is 1.5 pixels: 50 -> 75 px, 51 -> 76 px,
    // 50 again -> 75 px; a resize forgets the last width, so the same position paints.
    bar_.window()->resize(150, 24);
    int afterResize = Paints();
    EXPECT_EQ(bar_.SetPos(50), 50);
    EXPECT_EQ(Paints(), afterResize + 1) << "same position after a resize";
    bar_.window()->resize(50, 24);
    bar_.SetPos(50);  // 25 px
    int small = Paints();
    bar_.SetPos(51);  // 25.5 px: the edge stays, even though the percentage would change
    EXPECT_EQ(Paints(), small);
    EXPECT_EQ(bar_.GetPos(), 51);
}

TEST(ProgressBar, SetPosBeforeTheWindowExistsAndAfterItIsGone) {
    CTextProgressCtrl bar;
    EXPECT_EQ(bar.SetPos(40), -1);
    EXPECT_EQ(bar.GetPos(), 0);
    {
        QWidget parent;
        ASSERT_TRUE(bar.Create(&parent, QRect(0, 0, 100, 20), 10005));
        EXPECT_FALSE(bar.Create(&parent, QRect(0, 0, 100, 20), 10005));
        EXPECT_EQ(bar.SetPos(40), 0);
    }
    // The window went with its parent: the control is windowless again.
    EXPECT_EQ(bar.SetPos(70), -1);
    EXPECT_EQ(bar.GetPos(), 40);
}

TEST(ProgressBar, WindowTextCopiesIntoABuffer) {
    CTextProgressCtrl bar;
    bar.SetWindowText("Upgrade successful !");
    char buffer[8];
    EXPECT_EQ(bar.GetWindowText(buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "Upgrade");
    EXPECT_EQ(bar.GetWindowText(buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(bar.GetWindowText(nullptr, 8), 0);
}

TEST_F(ProgressBarTest, CallsFromAnotherThreadAreDrawnByTheWindowThread) {
    int before = Paints();
    std::thread worker([this] {
        EXPECT_EQ(bar_.SetPos(80), 0);
        bar_.SetWindowText("Upgrade successful !");
    });
    worker.join();  // the worker never waited for this thread
    EXPECT_EQ(bar_.window()->paintCount(), before) << "painting only happens on this thread";
    QTRY_VERIFY_WITH_TIMEOUT(bar_.window()->paintCount() > before, 5000);
    EXPECT_EQ(bar_.GetWindowText(), "Upgrade successful !");
    QImage image = Grab();
    Counts done = Count(image, 0, 160);
    EXPECT_GT(done.barText, 0);
}

}  // namespace

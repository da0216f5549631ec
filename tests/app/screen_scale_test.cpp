// The pictures on the screen the tests run on: at scale 1 the banner and the
// flags themselves, on a screen scaled by two their sharp twins at the same size.
// The suite runs twice: in the usual run at scale 1, and as app_scaled_tests
// with QT_SCALE_FACTOR=2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "app/language_dlg.h"
#include "frame_fixture.h"

namespace {

using ScreenScale = velmar::test::FrameTest;

// A picture of one colour.
void Save(const std::string& path, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

TEST_F(ScreenScale, BannerIsItsSharpTwinOnAScaledScreen) {
    // The picture red, its twin (written after it) blue.
    Save(folder_ + "D2Ivuza.bmp", {364, 168}, Qt::red);
    Save(folder_ + "D2Ivuza@2x.bmp", {728, 336}, Qt::blue);
    ShowFrame();
    CDFUpdate_corvaneView& view = *frame_->view();
    const qreal ratio = view.devicePixelRatioF();
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.width(), qRound(view.width() * ratio));
    const QPoint inside = view.m_bannerRect.topLeft() + QPoint(4, 20);
    EXPECT_EQ(image.pixelColor(inside * ratio), ratio > 1 ? QColor(Qt::blue) : QColor(Qt::red))
        << "at scale " << ratio;
}

TEST_F(ScreenScale, FlagsComeAtTheScreensResolution) {
    CLanguageDlg dialog;
    ASSERT_TRUE(dialog.Create());
    const qreal ratio = dialog.devicePixelRatioF();
    for (std::size_t i = 0; i < CLanguageDlg::kFlags.size(); ++i) {
        SCOPED_TRACE(CLanguageDlg::kFlags[i].control);
        const QPixmap& flag = dialog.m_flagBitmaps[i];
        EXPECT_EQ(flag.deviceIndependentSize().toSize(), QSize(i == 0 ? 150 : 151, 87));
        EXPECT_EQ(flag.devicePixelRatio(), ratio > 1 ? 2.0 : 1.0);
    }
    dialog.close();
}

}  // namespace

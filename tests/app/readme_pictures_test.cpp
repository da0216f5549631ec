// The README's pictures of the window are real screenshots: each one it shows is
// there and holds a window, not the single pixel of a grab that caught nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

namespace {

TEST(ReadmePictures, EveryPictureShownHoldsAWindow) {
    const QString root = QStringLiteral(VELMAR_TEST_DATA_DIR "/../..");
    QFile readme(root + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    QSet<QString> pictures;
    for (const auto& match :
         QRegularExpression(QStringLiteral(R"(\]\((docs/screenshots/[^)]+\.png)\))"))
             .globalMatch(text))
        pictures.insert(match.captured(1));
    EXPECT_GE(pictures.size(), 9) << "the README's picture tables";
    for (const QString& picture : pictures) {
        SCOPED_TRACE(picture.toStdString());
        const QImage image(root + QLatin1Char('/') + picture);
        ASSERT_FALSE(image.isNull());
        // The smallest window shown, the About box, is some 300 x 130.
        EXPECT_GE(image.width(), 200);
        EXPECT_GE(image.height(), 100);
    }
}

}  // namespace

// The banner on a screen scaled by two: its sharp twin where that stands for the
// picture, the picture itself otherwise.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/banner_picture.h"

namespace {

// A picture of one colour, saved with the given modification time.
void Save(const QString& path, QSize size, QColor color, const QDateTime& modified) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "BMP"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(BannerPicture, SharpTwinOnlyWhereItStandsForThePicture) {
    const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
    struct Case {
        const char* what;
        qreal ratio;
        bool twin;
        int twinAgeSecs;  // how much older the twin is than the picture
        QSize twinSize;
        bool sharp;  // the twin is drawn
    };
    const Case cases[] = {
        {"a screen at scale 2", 2, true, 0, {728, 336}, true},
        {"a screen at scale 1.5", 1.5, true, 0, {728, 336}, true},
        {"a screen at scale 1", 1, true, 0, {728, 336}, false},
        {"no twin", 2, false, 0, {}, false},
        {"a picture replaced after the twin", 2, true, 60, {728, 336}, false},
        {"a twin not twice the size", 2, true, 0, {700, 336}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString plain = dir.filePath(QStringLiteral("D2Ivuza.bmp"));
        Save(plain, {364, 168}, Qt::red, then);
        if (c.twin)
            Save(dir.filePath(QStringLiteral("D2Ivuza@2x.bmp")), c.twinSize, Qt::blue,
                 then.addSecs(-c.twinAgeSecs));
        const QImage banner = velmar::LoadBanner(plain.toStdString(), c.ratio);
        ASSERT_FALSE(banner.isNull());
        EXPECT_EQ(banner.pixelColor(0, 0), c.sharp ? QColor(Qt::blue) : QColor(Qt::red));
        EXPECT_EQ(banner.deviceIndependentSize(), QSizeF(364, 168));
    }
    EXPECT_TRUE(velmar::LoadBanner("/nonexistent/D2Ivuza.bmp", 2).isNull());
    EXPECT_EQ(velmar::SharpBannerPath("/a.b/D2Ivuza.bmp"), "/a.b/D2Ivuza@2x.bmp");
    EXPECT_EQ(velmar::SharpBannerPath("/a.b/banner"), "/a.b/banner@2x");
}

}  // namespace

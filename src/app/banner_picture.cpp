/*
 * Derives the sharp file's name from the plain one and falls back to the plain picture whenever a
 * check or the decoding fails.
 */
#include "app/banner_picture.h"

#include <QFileInfo>
#include <QImageReader>

namespace velmar {

std::string SharpBannerPath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "a.b/pic" becomes "a.b/pic@2x".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "@2x";
    return path.substr(0, dot) + "@2x" + path.substr(dot);
}

QImage LoadBanner(const std::string& path, qreal devicePixelRatio) {
    const QString plain = QString::fromStdString(path);
    if (devicePixelRatio > 1) {
        const QString sharp = QString::fromStdString(SharpBannerPath(path));
        const QFileInfo plainInfo(plain);
        const QFileInfo sharpInfo(sharp);
        if (plainInfo.exists() && sharpInfo.exists() &&
            sharpInfo.lastModified() >= plainInfo.lastModified() &&
            QImageReader(sharp).size() == QImageReader(plain).size() * 2) {
            QImage image(sharp);
            if (!image.isNull()) {
                // With ratio 2, 728 x 336 pixels are laid out as 364 x 168.
                image.setDevicePixelRatio(2);
                return image;
            }
        }
    }
    return QImage(plain);
}

}  // namespace velmar

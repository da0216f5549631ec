#pragma once
// Dialog units to pixels: a horizontal unit is a quarter of the dialog font's
// average character width, a vertical unit an eighth of its height.
#include <QFont>
#include <QRect>
#include <QSize>

namespace velmar {

// The font's average character width (over the 52 Latin letters, rounded as
// dialog units have always been measured) and its height, in pixels.
QSize DialogBaseUnits(const QFont& font);

// x*w/4, y*h/8 for every coordinate.
inline QRect DialogUnitsToPixels(const QRect& units, const QSize& base) {
    return {units.x() * base.width() / 4, units.y() * base.height() / 8,
            units.width() * base.width() / 4, units.height() * base.height() / 8};
}

}  // namespace velmar

/*
 * Measures a font for converting dialog units.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>

namespace velmar {

QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves with rounding up: 390 pixels / 26 = 15, (15 + 1) / 2 = 8.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

}  // namespace velmar

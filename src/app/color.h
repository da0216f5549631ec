#pragma once
// Colour references as the rest of the program speaks them (0x00BBGGRR) turned
// into Qt colours, in this one place.
#include <QColor>

#include "platform/progress_bar.h"

namespace velmar {

inline QColor ToQColor(ColorRef color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace velmar

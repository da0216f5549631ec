/*
 * Finds fonts and flags that let the status and its note share one area, by measuring and
 * shrinking in turn. Heights are measured on the Breakable() text, so drawing has to use that same
 * text and the returned flags for the result to hold.
 */
#include "app/status_fit.h"

#include <QFontMetrics>
#include <algorithm>

namespace velmar {
namespace {

constexpr int kWrappedStatusPixels = 14;
constexpr int kNotePixels = 11;
constexpr int kSmallestStatusPixels = 9;
constexpr int kSmallestNotePixels = 8;

}  // namespace

QString Breakable(QString text) {
    // A zero-width space after each folder separator: a break that draws nothing.
    return text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
}

int WrappedHeight(const QFont& font, int flags, int width, const QString& line) {
    // The height of 1 << 20 is effectively unlimited, so only the width forces wrapping.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, width, 1 << 20), flags, Breakable(line))
        .height();
}

// statusFont must be sized in pixels: pixelSize() gives -1 for a font sized in points.
StatusFit FitStatus(const QString& status, const QStringList& note, const QRect& area,
                    QFont statusFont) {
    StatusFit fit;
    fit.statusFlags = Qt::AlignHCenter | Qt::AlignTop;
    // Each line centred, the block from the top, no wrapping; a line too wide
    // (the explanation under a failure, say) wraps at its words in a smaller font.
    const QFontMetrics metrics(statusFont);
    for (const QString& line : status.split(QLatin1Char('\n'))) {
        // A line without a space has no words to wrap at, so it does not switch wrapping on here.
        if (line.contains(QLatin1Char(' ')) && metrics.horizontalAdvance(line) > area.width()) {
            statusFont.setPixelSize(std::min(statusFont.pixelSize(), kWrappedStatusPixels));
            fit.statusFlags |= Qt::TextWordWrap;
            break;
        }
    }
    fit.noteFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    QFont noteFont(QStringLiteral("Tahoma"));
    noteFont.setStyleHint(QFont::SansSerif);
    noteFont.setPixelSize(kNotePixels);
    for (;;) {
        int noteHeight = 0;
        for (const QString& line : note)
            noteHeight += WrappedHeight(noteFont, fit.noteFlags, area.width(), line);
        const int statusHeight =
            status.isEmpty() ? 0 : WrappedHeight(statusFont, fit.statusFlags, area.width(), status);
        // Stored before the test, so the smallest attempt is returned even if it does not fit.
        fit.statusFont = statusFont;
        fit.noteFont = noteFont;
        fit.noteHeight = noteHeight;
        fit.fits = statusHeight + noteHeight <= area.height();
        const bool smaller = statusFont.pixelSize() > kSmallestStatusPixels ||
                             noteFont.pixelSize() > kSmallestNotePixels;
        if (fit.fits || !smaller)
            return fit;
        // Each font loses one pixel a round down to its floor: 14 and 11 reach 9 and 8 within five
        // rounds, which ends the loop.
        statusFont.setPixelSize(std::max(statusFont.pixelSize() - 1, kSmallestStatusPixels));
        noteFont.setPixelSize(std::max(noteFont.pixelSize() - 1, kSmallestNotePixels));
        fit.statusFlags |= Qt::TextWordWrap;
    }
}

}  // namespace velmar

#pragma once
// How the status text and the note under it (the last result, where the log
// is, a line left out) fit the view's status area whole: the status in its
// font, a line too wide for the area wrapped at its words in a smaller one;
// the note's lines at the foot of the area in a small font, each wrapped
// rather than cut; and when together they are taller than the area, both
// fonts shrink until they fit.
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

namespace velmar {

struct StatusFit {
    QFont statusFont;
    int statusFlags = 0;  // for QPainter::drawText into the area
    QFont noteFont;
    int noteFlags = 0;   // for each note line
    int noteHeight = 0;  // of all note lines, at the foot of the area
    bool fits = false;   // false: not even the smallest fonts fit
};

// `statusFont`: the status's own font (its size by the text's length).
StatusFit FitStatus(const QString& status, const QStringList& note, const QRect& area,
                    QFont statusFont);

// `text` as it is drawn: a path may break after each of its separators.
QString Breakable(QString text);

// The height of `line` drawn (Breakable) in `font` with `flags` into `width`.
int WrappedHeight(const QFont& font, int flags, int width, const QString& line);

}  // namespace velmar

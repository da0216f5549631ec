#pragma once
// Fitting a caption into the progress bar's one line. A caption that says what
// failed ("Unable to write /home/.../velmar210 small file") must keep its words
// and its file name: paths lose their middle first, and only then is the end
// of the text cut.
#include <QFontMetrics>
#include <QString>

namespace velmar {

// `text` as it fits into `width` pixels of `metrics`' font on one line (line
// feeds count as blanks). Unchanged when it fits.
QString ElideCaption(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace velmar

#include "app/caption_elision.h"

#include <QStringList>
#include <algorithm>

namespace velmar {

namespace {

bool IsPath(const QString& word) {
    return word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'));
}

// A path shortened to `width`: the middle of its folders goes first, so its
// start and the file name stay; a file name too long for that loses its middle.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    const QString folders = path.left(cut);
    const QString name = path.mid(cut);
    const int forFolders = width - metrics.horizontalAdvance(name);
    if (forFolders >= metrics.horizontalAdvance(QStringLiteral("\u2026/"))) {
        const QString shorter = metrics.elidedText(folders, Qt::ElideMiddle, forFolders) + name;
        if (metrics.horizontalAdvance(shorter) <= width)
            return shorter;
    }
    return metrics.elidedText(path, Qt::ElideMiddle, std::max(width, 0));
}

}  // namespace

QString ElideCaption(const QString& text, const QFontMetrics& metrics, int width) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (metrics.horizontalAdvance(line) <= width)
        return text;

    // Paths give up their room first, the longest first; the other words stay.
    QStringList words = line.split(QLatin1Char(' '));
    QList<qsizetype> paths;
    for (qsizetype i = 0; i < words.size(); ++i)
        if (IsPath(words[i]))
            paths.append(i);
    std::sort(paths.begin(), paths.end(),
              [&](qsizetype a, qsizetype b) { return words[a].size() > words[b].size(); });
    for (qsizetype i : paths) {
        const QString word = words[i];
        words[i].clear();
        const int rest = metrics.horizontalAdvance(words.join(QLatin1Char(' ')));
        words[i] = ElidePath(word, metrics, width - rest);
        line = words.join(QLatin1Char(' '));
        if (metrics.horizontalAdvance(line) <= width)
            return line;
    }
    // Still too long: the beginning, which says what failed, stays.
    return metrics.elidedText(line, Qt::ElideRight, width);
}

}  // namespace velmar

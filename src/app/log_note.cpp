#include "app/log_note.h"

#include <QDir>

#include "app/language.h"

namespace velmar {

QStringList LogNoteLines(const std::string& path) {
    if (path.empty())
        return {};
    QString shown = QString::fromStdString(path);
    const QString home = QDir::homePath();
    if (home != QLatin1String("/") && shown.startsWith(home + QLatin1Char('/')))
        shown = QLatin1Char('~') + shown.mid(home.size());
    // The text's "%s" becomes a line of its own: the path is long.
    QString text = UiText("updater/log", "Details are in the update log %s");
    text.replace(QLatin1String("%s"), QLatin1Char('\n') + shown + QLatin1Char('\n'));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    return lines;
}

}  // namespace velmar

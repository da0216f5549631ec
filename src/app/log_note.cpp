/*
 * Builds note lines that name a file: a text in the current language is split around the path.
 * LogNoteLines does so on request, while WriteProblemNote::Poll turns pending write problems into
 * lines it keeps, then drops them by the count of finished updates.
 */
#include "app/log_note.h"

#include <QDir>

#include "app/language.h"
#include "app/settings_file.h"
#include "workflow/update_log.h"

namespace velmar {

namespace {

// The home folder shown as "~".
QString Shown(const std::string& path) {
    QString shown = QString::fromStdString(path);
    const QString home = QDir::homePath();
    // The added slash keeps a home of /home/ab from matching /home/abc/x.
    if (home != QLatin1String("/") && shown.startsWith(home + QLatin1Char('/')))
        shown = QLatin1Char('~') + shown.mid(home.size());
    return shown;
}

// The text's "%s" becomes a line of its own: a path is long.
QStringList NoteLines(QString text, const QString& value) {
    text.replace(QLatin1String("%s"), QLatin1Char('\n') + value + QLatin1Char('\n'));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    return lines;
}

}  // namespace

QStringList LogNoteLines(const std::string& path) {
    if (path.empty())
        return {};
    return NoteLines(UiText("updater/log", "Details are in the update log %s"), Shown(path));
}

bool WriteProblemNote::Poll(unsigned finishedUpdates) {
    QStringList lines;
    // The problem is taken on each call, even after it was told.
    if (const std::string problem = TakeUpdateLogProblem(); !problem.empty() && !logTold_) {
        logTold_ = true;
        lines = NoteLines(UiText("updater/log-unwritten", "The update log cannot be written: %s"),
                          Shown(problem));
    }
    if (const std::string unsaved = TakeSettingsProblem(); !unsaved.empty() && !settingsTold_) {
        settingsTold_ = true;
        lines = NoteLines(UiText("updater/settings-unsaved", "Your choice cannot be saved: %s"),
                          Shown(unsaved));
    }
    if (!lines.isEmpty()) {
        lines_ = lines;
        // Raised at 3 finished updates, until_ is 4, so the lines are cleared once the count
        // reaches 5.
        until_ = finishedUpdates + 1;
        return true;
    }
    if (!lines_.isEmpty() && finishedUpdates > until_) {
        lines_.clear();
        return true;
    }
    return false;
}

}  // namespace velmar

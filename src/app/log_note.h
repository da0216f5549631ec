#pragma once
// At the foot of the status: under a failed update, where the update log is,
// for support; and, told once, that the update log or the settings file
// cannot be written.
#include <QStringList>
#include <string>

namespace velmar {

// The lines of the note for the log at `path` ("Details are in the update log"
// and the path, the home folder shown as "~"), from the current module's
// text; none when `path` is empty.
QStringList LogNoteLines(const std::string& path);

// Once in a run each: the update log cannot be written, a choice cannot be
// saved. The note stays in sight until the end of the next update. The view's
// thread only.
class WriteProblemNote {
public:
    // Takes a problem that came up since the last call, or lets the note go
    // once the next update has ended; true when the lines changed.
    bool Poll(unsigned finishedUpdates);
    const QStringList& Lines() const { return lines_; }

private:
    QStringList lines_;
    unsigned until_ = 0;  // the note goes when more updates than this have ended
    bool logTold_ = false;
    bool settingsTold_ = false;
};

}  // namespace velmar

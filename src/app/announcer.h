#pragma once
// What the window tells a screen reader on its own, wherever the reader's
// focus is: each device's result with its serial, a database refused at
// start, a device that cannot be used, the progress of each phase. Screen
// readers (Orca) leave a label's name changes unsaid unless the label has the
// focus, but speak a notification as it appears; so this widget is a
// notification that appears anew, named with the message, for each message.
// It draws nothing and lets the mouse through.
//
// A reader cuts off what it is saying for the next message, so messages are
// paced: the next waits about as long as the last one takes to be spoken. A
// result or a problem is always said; a passing message (a status, a step of
// the progress) that a newer passing message overtakes while it waits is
// dropped.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace velmar {

class Announcer final : public QWidget {
public:
    enum class Kind { Kept, Passing };

    // `paced` false: every message is said at once (tests on virtual time).
    Announcer(QWidget* parent, bool paced);

    // Says `text`; its lines are read one after the other. Window's thread only.
    void Say(const QString& text, Kind kind);
    // The message said last.
    QString said() const { return accessibleName(); }
    // Also hands each message to `listener` as it is said (tests: Qt sends
    // accessibility events only where a screen reader's bus is).
    void SetListener(std::function<void(const QString&)> listener) {
        listener_ = std::move(listener);
    }

private:
    struct Message {
        QString text;
        Kind kind;
    };
    void SayNext();

    const bool paced_;
    std::deque<Message> waiting_;
    std::function<void(const QString&)> listener_;
    QTimer pace_;
};

}  // namespace velmar

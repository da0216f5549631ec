#pragma once
// The view's status text as assistive technologies (screen readers) see it:
// a label over the status area whose name is the text the view draws there,
// announced as a name change whenever it changes. The view paints the text
// itself; this widget lets the mouse through, and is reached with Tab (a
// reader then reads the status and the note under it), drawing a focus frame.
#include <QWidget>

namespace velmar {

class StatusText final : public QWidget {
public:
    explicit StatusText(QWidget* parent);

    // The text now shown and the note under it (where the update log is, after
    // a failure; empty when none), read as the label's name and description; a
    // change of either is announced. Window's thread only.
    void SetText(const QString& text, const QString& note = {});
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString text_;
    bool framed_ = false;  // the keyboard brought the focus here: a frame shows it
};

}  // namespace velmar

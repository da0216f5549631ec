#pragma once
// CTextProgressCtrl: the program's one progress bar. It paints itself: the done
// part in the bar colour, the rest in the back colour, and one line of text
// (the caption, or the percentage when there is none) whose colour changes
// where it crosses the edge of the done part.
//
// The object lives for the whole run; its window exists from Create() (the
// view's first update) until the view goes. Every operation may be called from
// any thread: the state is kept under a lock held only for a copy or an
// assignment, and painting is marshalled to the window's thread, which never
// waits for the caller.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/progress_bar.h"

class CTextProgressCtrl;

namespace velmar {

// The window of the progress bar; all its drawing is done by the control.
class TextProgressWindow final : public QWidget {
public:
    TextProgressWindow(CTextProgressCtrl& control, QWidget* parent);
    ~TextProgressWindow() override;

    // Paints so far; tests use it to see that unchanged values draw nothing.
    int paintCount() const { return paintCount_; }
    // The control is going before its window: the window draws nothing more.
    void Detach() { control_ = nullptr; }
    // The control, or nullptr once it has gone.
    CTextProgressCtrl* control() const { return control_; }
    // Tells assistive technologies what changed since the last call: the shown
    // text (a name change) and the position (a value change).
    void Announce();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CTextProgressCtrl* control_;
    int paintCount_ = 0;
    std::string announcedText_;
    int announcedPos_ = 0;
};

}  // namespace velmar

class CTextProgressCtrl final : public velmar::ProgressBar {
public:
    CTextProgressCtrl() = default;
    ~CTextProgressCtrl() override;
    CTextProgressCtrl(const CTextProgressCtrl&) = delete;
    CTextProgressCtrl& operator=(const CTextProgressCtrl&) = delete;

    // Creates the window as a child of `parent` at `rect` and shows it. The
    // parent owns the window. Returns false when a window exists already.
    bool Create(QWidget* parent, const QRect& rect, int id);
    // The window, or nullptr; only for the window's own thread.
    velmar::TextProgressWindow* window() const;

    // Returns the previous position, or -1 (and keeps the position) while there
    // is no window. Repaints at once when the done part moves by a whole pixel.
    int SetPos(int pos) override;
    int GetPos() const;
    void SetShowText(bool show) override;
    // The four colours; they do not repaint by themselves.
    void SetBarColor(velmar::ColorRef color) override;
    void SetBackColor(velmar::ColorRef color) override;
    void SetTextColor(velmar::ColorRef color) override;
    void SetBarTextColor(velmar::ColorRef color) override;

    // Back to the usual four colours when the bar shows the red error colours,
    // and repaints; any other colours are left as they are. The view calls it
    // when the program waits for a device after a failure.
    void LeaveErrorColors();

    // The caption. A changed caption repaints; an empty one shows the percentage,
    // and a null one counts as empty.
    void SetWindowText(std::string_view text) override;
    void SetWindowText(const char* text);
    std::string GetWindowText() const override;
    // Copies at most size - 1 characters and a terminator; returns the count copied.
    int GetWindowText(char* buffer, int size) const;
    // The text the bar shows: the caption, else the percentage; empty while the
    // text is switched off.
    std::string ShownText() const;

    struct State {
        int m_pos = 0;
        int m_upper = 100;
        int m_lower = 0;
        std::string m_text;
        bool m_showText = true;
        int m_lastBarWidth = -1;
        velmar::ColorRef m_barColor = 0xD77800;  // the usual highlight colour
        velmar::ColorRef m_backColor = velmar::kWhite;
        velmar::ColorRef m_textColor = 0xD77800;
        velmar::ColorRef m_barTextColor = velmar::kWhite;
    };
    State state() const;

private:
    friend class velmar::TextProgressWindow;

    // Window side, called on the window's thread.
    void OnPaint(QPainter& painter, const QRect& client);
    void OnSize(int clientWidth);
    void OnWindowGone();

    // Asks the window's thread to repaint soon (never paints here, so it may be
    // called with mutex_ held).
    void RequestRedrawLocked();
    // Asks the window's thread to announce the changed text or position; one
    // request waits at a time.
    void RequestAnnouncementLocked();

    mutable std::mutex mutex_;
    State state_;
    int clientWidth_ = 0;
    velmar::TextProgressWindow* window_ = nullptr;
    bool announcementPosted_ = false;
};

// The program's progress bar.
extern CTextProgressCtrl g_progressBar;

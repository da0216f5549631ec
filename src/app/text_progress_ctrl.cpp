#include "app/text_progress_ctrl.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "app/caption_elision.h"
#include "app/color.h"
#include "app/mem_dc.h"
#include "app/progress_accessible.h"

CTextProgressCtrl g_progressBar;

namespace {
std::string ShownTextOf(const CTextProgressCtrl::State& s);
}  // namespace

namespace velmar {

TextProgressWindow::TextProgressWindow(CTextProgressCtrl& control, QWidget* parent)
    : QWidget(parent), control_(&control) {
    // The control paints every pixel itself: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    ProgressAccessible::Install();
    announcedText_ = control.ShownText();
    announcedPos_ = control.GetPos();
}

TextProgressWindow::~TextProgressWindow() {
    if (control_ != nullptr)
        control_->OnWindowGone();
}

void TextProgressWindow::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    if (control_ != nullptr)
        control_->OnPaint(painter, rect());
}

void TextProgressWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (control_ != nullptr)
        control_->OnSize(event->size().width());
}

void TextProgressWindow::Announce() {
    if (control_ == nullptr)
        return;
    std::string text;
    int pos = 0;
    {
        std::lock_guard lock(control_->mutex_);
        control_->announcementPosted_ = false;
        text = ShownTextOf(control_->state_);
        pos = control_->state_.m_pos;
    }
    if (pos != announcedPos_) {
        announcedPos_ = pos;
        QAccessibleValueChangeEvent event(this, pos);
        QAccessible::updateAccessibility(&event);
    }
    if (text != announcedText_) {
        announcedText_ = text;
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace velmar

namespace {

constexpr int kCaptionMargin = 3;  // pixels kept free at either end of a long caption

// Done width in whole pixels for a client width: truncated toward zero.
int DoneWidth(const CTextProgressCtrl::State& s, int width) {
    if (s.m_upper <= s.m_lower)
        return 0;
    double fraction = static_cast<double>(s.m_pos - s.m_lower) / (s.m_upper - s.m_lower);
    return static_cast<int>(fraction * width);
}

// The percentage shown without a caption, truncated (99.9 shows 99). Whole
// numbers: in floating point 57 / 100 * 100 is 56.99999999999999, and position
// 57 must read 57%.
int Percent(const CTextProgressCtrl::State& s) {
    return static_cast<int>(static_cast<long long>(s.m_pos - s.m_lower) * 100 /
                            (s.m_upper - s.m_lower));
}

// The text over the bar: the caption, else the percentage.
std::string ShownTextOf(const CTextProgressCtrl::State& s) {
    if (!s.m_showText)
        return {};
    if (!s.m_text.empty())
        return s.m_text;
    if (s.m_upper <= s.m_lower)
        return {};  // a range that cannot arise, painted as nothing
    return std::to_string(Percent(s)) + "%";
}

bool OnWindowThread(const QWidget* window) {
    return QThread::currentThread() == window->thread();
}

}  // namespace

CTextProgressCtrl::~CTextProgressCtrl() {
    // A window that outlives the control must not call back into it.
    std::lock_guard lock(mutex_);
    if (window_ != nullptr)
        window_->Detach();
    window_ = nullptr;
}

bool CTextProgressCtrl::Create(QWidget* parent, const QRect& rect, int id) {
    {
        std::lock_guard lock(mutex_);
        if (window_ != nullptr)
            return false;
    }
    auto* window = new velmar::TextProgressWindow(*this, parent);  // owned by parent
    window->setObjectName(QStringLiteral("progress%1").arg(id));
    window->setGeometry(rect);
    {
        std::lock_guard lock(mutex_);
        window_ = window;
        announcementPosted_ = false;
        clientWidth_ = rect.width();
        state_.m_lastBarWidth = -1;
    }
    window->show();
    return true;
}

velmar::TextProgressWindow* CTextProgressCtrl::window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

void CTextProgressCtrl::RequestAnnouncementLocked() {
    if (window_ == nullptr || announcementPosted_)
        return;
    announcementPosted_ = true;
    // Always queued: Announce() takes the lock, and events for assistive
    // technologies go out on the window's thread.
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->Announce(); }, Qt::QueuedConnection);
}

void CTextProgressCtrl::RequestRedrawLocked() {
    if (window_ == nullptr)
        return;
    if (OnWindowThread(window_)) {
        window_->update();
        return;
    }
    // From another thread: post the repaint. Posting under the lock keeps the
    // window alive until the event is queued; a window destroyed later drops it.
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->update(); }, Qt::QueuedConnection);
}

int CTextProgressCtrl::SetPos(int pos) {
    std::unique_lock lock(mutex_);
    if (window_ == nullptr)
        return -1;
    int old = state_.m_pos;
    state_.m_pos = pos;
    if (pos != old)
        RequestAnnouncementLocked();
    int width = DoneWidth(state_, clientWidth_);
    if (width != state_.m_lastBarWidth) {
        state_.m_lastBarWidth = width;
        if (OnWindowThread(window_)) {
            // Paint before returning; the paint takes the lock itself.
            auto* window = window_;
            lock.unlock();
            window->repaint();
        } else {
            RequestRedrawLocked();
        }
    }
    return old;
}

int CTextProgressCtrl::GetPos() const {
    std::lock_guard lock(mutex_);
    return state_.m_pos;
}

void CTextProgressCtrl::SetShowText(bool show) {
    std::lock_guard lock(mutex_);
    if (state_.m_showText == show)
        return;
    state_.m_showText = show;
    RequestRedrawLocked();
    RequestAnnouncementLocked();
}

void CTextProgressCtrl::SetBarColor(velmar::ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.m_barColor = color;
}

void CTextProgressCtrl::SetBackColor(velmar::ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.m_backColor = color;
}

void CTextProgressCtrl::SetTextColor(velmar::ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.m_textColor = color;
}

void CTextProgressCtrl::SetBarTextColor(velmar::ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.m_barTextColor = color;
}

void CTextProgressCtrl::LeaveErrorColors() {
    std::lock_guard lock(mutex_);
    if (state_.m_barColor != velmar::kRed || state_.m_textColor != velmar::kRed)
        return;  // an operation has set colours of its own meanwhile
    const State usual;
    state_.m_barColor = usual.m_barColor;
    state_.m_backColor = usual.m_backColor;
    state_.m_textColor = usual.m_textColor;
    state_.m_barTextColor = usual.m_barTextColor;
    RequestRedrawLocked();
}

void CTextProgressCtrl::SetWindowText(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (state_.m_text == text)
        return;
    state_.m_text = text;
    RequestRedrawLocked();
    RequestAnnouncementLocked();
}

void CTextProgressCtrl::SetWindowText(const char* text) {
    SetWindowText(text == nullptr ? std::string_view() : std::string_view(text));
}

std::string CTextProgressCtrl::GetWindowText() const {
    std::lock_guard lock(mutex_);
    return state_.m_text;
}

int CTextProgressCtrl::GetWindowText(char* buffer, int size) const {
    if (buffer == nullptr || size <= 0)
        return 0;
    std::lock_guard lock(mutex_);
    auto count = std::min<std::size_t>(state_.m_text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, state_.m_text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

std::string CTextProgressCtrl::ShownText() const {
    std::lock_guard lock(mutex_);
    return ShownTextOf(state_);
}

CTextProgressCtrl::State CTextProgressCtrl::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void CTextProgressCtrl::OnSize(int clientWidth) {
    std::lock_guard lock(mutex_);
    clientWidth_ = clientWidth;
    state_.m_lastBarWidth = -1;
}

void CTextProgressCtrl::OnWindowGone() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

void CTextProgressCtrl::OnPaint(QPainter& painter, const QRect& client) {
    const State s = state();
    if (s.m_lower >= s.m_upper)
        return;  // a range that cannot arise; the paint still validates the window
    CMemDC_1 dc(painter);
    const QRect done(client.left(), client.top(), DoneWidth(s, client.width()), client.height());
    const QRect rest(done.left() + done.width(), client.top(),
                     client.right() + 1 - (done.left() + done.width()), client.height());
    dc->fillRect(done, velmar::ToQColor(s.m_barColor));
    dc->fillRect(rest, velmar::ToQColor(s.m_backColor));
    if (!s.m_showText)
        return;

    // A caption longer than the bar keeps the words that say what happened.
    const QString text =
        !s.m_text.empty()
            ? velmar::ElideCaption(QString::fromStdString(s.m_text), dc->fontMetrics(),
                                   client.width() - 2 * kCaptionMargin)
            : QString::asprintf("%d%%", Percent(s));
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // The same text twice, each clipped to one part, so it changes colour at the edge.
    dc->setClipRect(done);
    dc->setPen(velmar::ToQColor(s.m_barTextColor));
    dc->drawText(client, flags, text);
    dc->setClipRect(rest);
    dc->setPen(velmar::ToQColor(s.m_textColor));
    dc->drawText(client, flags, text);
    dc->setClipping(false);
}

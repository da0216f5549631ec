/*
 * Keeps a progress bar's state in memory and offers the process-wide slot that holds the current
 * bar, with this one as default. Setters change single fields, while Snapshot copies the whole
 * state under the mutex, so a reader can work on its copy without holding the lock.
 */
#include "platform/progress_bar.h"

#include "platform/port.h"

namespace velmar {

// Stores the position as given, even outside 0 to 100, and returns the previous one.
int MemoryProgressBar::SetPos(int pos) {
    std::lock_guard lock(mutex_);
    int old = state_.pos;
    state_.pos = pos;
    return old;
}

void MemoryProgressBar::SetShowText(bool show) {
    Store(&ProgressBarSnapshot::showText, show);
}

void MemoryProgressBar::SetBarColor(ColorRef color) {
    Store(&ProgressBarSnapshot::barColor, color);
}

void MemoryProgressBar::SetBackColor(ColorRef color) {
    Store(&ProgressBarSnapshot::backColor, color);
}

void MemoryProgressBar::SetTextColor(ColorRef color) {
    Store(&ProgressBarSnapshot::textColor, color);
}

void MemoryProgressBar::SetBarTextColor(ColorRef color) {
    Store(&ProgressBarSnapshot::barTextColor, color);
}

void MemoryProgressBar::SetWindowText(std::string_view text) {
    Store(&ProgressBarSnapshot::text, std::string(text));
}

std::string MemoryProgressBar::GetWindowText() const {
    std::lock_guard lock(mutex_);
    return state_.text;
}

ProgressBarSnapshot MemoryProgressBar::Snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// A set text wins over the percentage, and hidden text wins over both.
std::string MemoryProgressBar::VisibleText(const ProgressBarSnapshot& s) {
    if (!s.showText)
        return {};
    if (!s.text.empty())
        return s.text;
    // Limited only for display: -5 shows "0%" and 250 shows "100%".
    int percent = s.pos < 0 ? 0 : (s.pos > 100 ? 100 : s.pos);
    return std::to_string(percent) + "%";
}

namespace {
constinit ProcessPort<ProgressBar, MemoryProgressBar> g_bar;
}  // namespace

ProgressBar& CurrentProgressBar() {
    return g_bar.Current();
}

ProgressBar* SetProgressBar(ProgressBar* bar) {
    return g_bar.Install(bar);
}

}  // namespace velmar

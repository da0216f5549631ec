#include "platform/progress_bar.h"

#include <atomic>

namespace velmar {

int MemoryProgressBar::SetPos(int pos) {
    std::lock_guard lock(mutex_);
    int old = state_.pos;
    state_.pos = pos;
    return old;
}

void MemoryProgressBar::SetShowText(bool show) {
    std::lock_guard lock(mutex_);
    state_.showText = show;
}

void MemoryProgressBar::SetBarColor(ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.barColor = color;
}

void MemoryProgressBar::SetBackColor(ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.backColor = color;
}

void MemoryProgressBar::SetTextColor(ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.textColor = color;
}

void MemoryProgressBar::SetBarTextColor(ColorRef color) {
    std::lock_guard lock(mutex_);
    state_.barTextColor = color;
}

void MemoryProgressBar::SetWindowText(std::string_view text) {
    std::lock_guard lock(mutex_);
    state_.text = text;
}

std::string MemoryProgressBar::GetWindowText() const {
    std::lock_guard lock(mutex_);
    return state_.text;
}

ProgressBarSnapshot MemoryProgressBar::Snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string MemoryProgressBar::VisibleText(const ProgressBarSnapshot& s) {
    if (!s.showText)
        return {};
    if (!s.text.empty())
        return s.text;
    int percent = s.pos < 0 ? 0 : (s.pos > 100 ? 100 : s.pos);
    return std::to_string(percent) + "%";
}

namespace {
MemoryProgressBar g_defaultBar;
std::atomic<ProgressBar*> g_bar{nullptr};
}  // namespace

ProgressBar& CurrentProgressBar() {
    ProgressBar* bar = g_bar.load(std::memory_order_acquire);
    return bar ? *bar : g_defaultBar;
}

void SetProgressBar(ProgressBar* bar) { g_bar.store(bar, std::memory_order_release); }

}  // namespace velmar

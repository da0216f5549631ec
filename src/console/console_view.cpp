/*
 * Ticks and repaints compare what the workflow last reported with what was last shown, and write
 * just the differences. A text line first clears a bar drawn in place, and the bar is then drawn
 * again below it. One mutex covers the output and the record of what was shown. It is not
 * recursive, so DrawBar, PrintLine and EndBar, which lock it themselves, must be called without
 * it.
 */
#include "console/console_view.h"

#include <algorithm>

#include "devicelink/gpsl.h"
#include "workflow/device_results.h"
#include "workflow/update_log.h"

namespace velmar {

std::string DrawTextBar(const ProgressBarSnapshot& bar, int width) {
    const int pos = std::clamp(bar.pos, 0, 100);
    // Rounds down, so the bar is full only at 100: with width 30, pos 35 gives 1050 / 100 = 10
    // marks and 20 dots, and pos 99 gives 29 marks.
    const int filled = pos * width / 100;
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
    line += "] ";
    // One line: a caption that ends in a line feed (a status report's error
    // line) or holds one is drawn on the bar's own line.
    std::string text = MemoryProgressBar::VisibleText(bar);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (text.size() > 1 && text.back() == ' ')
        text.pop_back();
    line += text;
    return line;
}

// Results from before the view existed count as shown, so they are neither printed nor taken as
// the end of a --once run.
ConsoleView::ConsoleView(TimerLoop::Time time, const MemoryProgressBar& bar, std::FILE* out,
                         bool terminal)
    : TimerLoop(time),
      bar_(bar),
      out_(out),
      terminal_(terminal),
      resultsShown_(LastDeviceResult().number),
      resultsAtStart_(resultsShown_) {}

// The caller holds the mutex. In a log barShown_ stays false, so nothing is erased there.
void ConsoleView::ClearBarLine() {
    if (terminal_ && barShown_) {
        std::fputs("\r\033[K", out_);
        barShown_ = false;
        lastBar_.clear();  // drawn again below the new line
    }
}

void ConsoleView::EndBar() {
    std::lock_guard lock(mutex_);
    if (terminal_ && barShown_) {
        std::fputs("\n", out_);
        barShown_ = false;
        std::fflush(out_);
    }
}

namespace {

// A log keeps one line per quarter of a percentage run, and every other text.
std::string LogKey(const ProgressBarSnapshot& bar) {
    const std::string text = MemoryProgressBar::VisibleText(bar);
    const bool percentage =
        text.size() >= 2 && text.back() == '%' &&
        std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
    if (!percentage)
        return text;
    // 37% and 49% both give "%1" and so make one line; 100% gives "%4", a key of its own.
    return "%" + std::to_string(std::stoi(text) / 25);
}

}  // namespace

void ConsoleView::DrawBar() {
    std::lock_guard lock(mutex_);
    if (barFrozen_)
        return;
    const ProgressBarSnapshot snapshot = bar_.Snapshot();
    const std::string line = DrawTextBar(snapshot);
    const std::string key = terminal_ ? line : LogKey(snapshot);
    if (key == lastBar_)
        return;
    lastBar_ = key;
    if (terminal_) {
        std::fprintf(out_, "\r\033[K%s", line.c_str());
        barShown_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void ConsoleView::PrintLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearBarLine();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

void ConsoleView::OnTick(int id) {
    TimerLoop::OnTick(id);
    {
        std::lock_guard lock(mutex_);
        ShowFoundDevice();
    }
    DrawBar();
}

void ConsoleView::OnInvalidate() {
    {
        std::lock_guard lock(mutex_);
        ShowFoundDevice();
        const std::string status = g_gpsl.m_status.Get();
        if (status != lastStatus_) {
            lastStatus_ = status;
            ClearBarLine();
            std::fprintf(out_, "%s\n", status.c_str());
            std::fflush(out_);
        }
        ShowDeviceResult();
    }
    // Drawn before the freeze below, so the bar's state at the last result still appears.
    DrawBar();
    std::lock_guard lock(mutex_);
    // --once ends with the last device's result: the worker's next steps
    // (the bar back at 0% for the next device) are not the run's end.
    const DeviceResult last = LastDeviceResult();
    // A result that came in after ShowDeviceResult has a newer number than resultsShown_; the
    // freeze then waits for the repaint that prints it.
    if (once_ && resultsShown_ != resultsAtStart_ && last.waiting == 0 &&
        last.number == resultsShown_)
        barFrozen_ = true;
}

void ConsoleView::ShowDeviceResult() {
    const DeviceResult result = LastDeviceResult();
    if (result.number == resultsShown_)
        return;
    resultsShown_ = result.number;
    ClearBarLine();
    std::fprintf(out_, "%s\n", result.text.c_str());
    std::fflush(out_);
}

void ConsoleView::ShowFoundDevice() {
    const FoundDevice device = LastFoundDevice();
    // If several devices were found since the last call, just the latest gets a line.
    if (device.generation == devicesShown_)
        return;
    devicesShown_ = device.generation;
    ClearBarLine();
    std::fprintf(out_, "Velmar210 found: serial %s, model %s\n",
                 device.serial.empty() ? "(none)" : device.serial.c_str(),
                 device.model.empty() ? "(none)" : device.model.c_str());
    std::fflush(out_);
}

// The bar's line is gone before the base class handles the message, and the mutex is free again by
// then, so that call may draw.
void ConsoleView::OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) {
    {
        std::lock_guard lock(mutex_);
        ClearBarLine();
        std::fflush(out_);
    }
    TimerLoop::OnMessageBox(text, caption, icon);
}

}  // namespace velmar

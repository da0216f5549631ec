/*
 * Update draws a bar or prints quarter lines, using last_ to skip repeats, and End closes an open
 * bar.
 */
#include "progress_line.h"

#include <unistd.h>

#include <algorithm>

namespace velmar::dfutool {

ProgressLine::ProgressLine(std::string label, bool shown, std::FILE* out)
    : label_(std::move(label)), shown_(shown), out_(out), terminal_(::isatty(::fileno(out)) != 0) {}

void ProgressLine::Update(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!shown_)
        return;
    if (terminal_) {
        if (percent == last_)
            return;
        constexpr int kWidth = 30;
        // Rounds down, so 99% fills 29 of 30 and only 100% fills the bar.
        const int filled = percent * kWidth / 100;
        std::fprintf(out_, "\r%-10s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent);
        open_ = true;
    } else {
        // The test for -1 is needed because -1 / 25 is 0, which would suppress the first line.
        if (last_ >= 0 && percent / 25 == last_ / 25)
            return;
        std::fprintf(out_, "%s: %d%%\n", label_.c_str(), percent);
    }
    last_ = percent;
    std::fflush(out_);
}

void ProgressLine::End() {
    if (open_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        open_ = false;
    }
}

}  // namespace velmar::dfutool

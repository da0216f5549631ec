#pragma once
// The progress of one operation on standard error: on a terminal a bar redrawn
// in place whenever the percentage changes; into a file or pipe one plain line
// per quarter. End() finishes the line, also after an interruption.
#include <cstdio>
#include <string>

namespace velmar::dfutool {

class ProgressLine {
public:
    // `shown` false draws nothing (a transfer too small to be worth a bar).
    ProgressLine(std::string label, bool shown, std::FILE* out = stderr);
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Update(int percent);
    void End();

private:
    std::string label_;
    bool shown_;
    std::FILE* out_;
    bool terminal_;
    int last_ = -1;
    bool open_ = false;  // a bar is on the line and the cursor after it
};

}  // namespace velmar::dfutool

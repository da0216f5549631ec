#pragma once
// The console's view: a window on a timer loop whose repaints print the status
// text as a line and whose progress bar is drawn as a text bar.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/progress_bar.h"
#include "workflow/timer_loop.h"

namespace velmar {

// "[#######.............]  35%", the text centred as the bar's caption rules say.
std::string DrawTextBar(const ProgressBarSnapshot& bar, int width = 30);

class ConsoleView : public TimerLoop {
public:
    // Draws onto `out`; on a terminal the bar is redrawn in place (and again
    // below each new line), otherwise a line is written whenever the bar's
    // text changes, so that a bar that has reached its end shows once.
    ConsoleView(TimerLoop::Time time, const MemoryProgressBar& bar, std::FILE* out, bool terminal);
    // Draws the bar if it changed since it was last drawn.
    void DrawBar();
    // A line of its own, above the bar.
    void PrintLine(std::string_view text);
    // Ends the line of a bar drawn in place, at the end of the run.
    void EndBar();
    // --once: the bar stays as it was at the result after which no connected
    // device waits any more.
    void EndWithLastResult() { once_ = true; }

protected:
    void OnTick(int id) override;
    void OnInvalidate() override;
    void OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;

private:
    void ClearBarLine();
    // A line with the serial number and model of a device whose identity was
    // read since the last call; the caller holds the mutex.
    void ShowFoundDevice();
    // The line of a device's result (its serial, and how many devices still
    // wait) once per result, after its status; the caller holds the mutex.
    void ShowDeviceResult();

    const MemoryProgressBar& bar_;
    std::FILE* out_;
    const bool terminal_;
    std::mutex mutex_;
    std::string lastStatus_;
    std::string lastBar_;
    bool barShown_ = false;
    unsigned devicesShown_ = 0;  // FoundDevice::generation last shown
    unsigned resultsShown_ = 0;  // DeviceResult::number last shown
    unsigned resultsAtStart_ = 0;
    bool once_ = false;
    bool barFrozen_ = false;
};

}  // namespace velmar

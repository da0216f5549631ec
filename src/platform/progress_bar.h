#pragma once
// The progress-bar port: the one progress bar of the program, driven from the
// update worker and from the user-interface thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {

// Colour reference as the device link speaks it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
inline constexpr ColorRef kWhite = 0xFFFFFF;
inline constexpr ColorRef kRed = 0x0000FF;
inline constexpr ColorRef kGreen = 0x008000;
inline constexpr ColorRef kTeal = 0x808000;

class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    // Returns the previous position, or -1 while the bar has no window.
    virtual int SetPos(int pos) = 0;
    virtual void SetShowText(bool show) = 0;
    virtual void SetBarColor(ColorRef color) = 0;
    virtual void SetBackColor(ColorRef color) = 0;
    virtual void SetTextColor(ColorRef color) = 0;
    virtual void SetBarTextColor(ColorRef color) = 0;
    // The caption; empty shows the percentage instead.
    virtual void SetWindowText(std::string_view text) = 0;
    virtual std::string GetWindowText() const = 0;
};

// Everything a progress bar shows, as plain values.
struct ProgressBarSnapshot {
    int pos = 0;
    std::string text;
    bool showText = true;
    ColorRef barColor = 0xD77800;  // the system highlight colour until someone sets one
    ColorRef backColor = kWhite;
    ColorRef textColor = 0xD77800;
    ColorRef barTextColor = kWhite;
};

// A progress bar without a window that keeps what it is told; safe to call from
// any thread. The console draws from it, tests read it back.
class MemoryProgressBar : public ProgressBar {
public:
    int SetPos(int pos) override;
    void SetShowText(bool show) override;
    void SetBarColor(ColorRef color) override;
    void SetBackColor(ColorRef color) override;
    void SetTextColor(ColorRef color) override;
    void SetBarTextColor(ColorRef color) override;
    void SetWindowText(std::string_view text) override;
    std::string GetWindowText() const override;

    ProgressBarSnapshot Snapshot() const;
    // The text the bar draws: the caption, else the percentage; empty when text is off.
    static std::string VisibleText(const ProgressBarSnapshot& s);

private:
    template <class T>
    void Store(T ProgressBarSnapshot::*field, T value) {
        std::lock_guard lock(mutex_);
        state_.*field = std::move(value);
    }

    mutable std::mutex mutex_;
    ProgressBarSnapshot state_;
};

// The process-wide progress bar. Until a front end installs one, a MemoryProgressBar
// stands in. Passing nullptr restores that default; the answer is the bar replaced
// (nullptr: the default).
ProgressBar& CurrentProgressBar();
ProgressBar* SetProgressBar(ProgressBar* bar);

}  // namespace velmar

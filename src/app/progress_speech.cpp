/*
 * Turns the bar's caption into speech, remembering the last phase and quarter so that repeats stay
 * silent.
 */
#include "app/progress_speech.h"

#include <charconv>

namespace velmar {

std::string ProgressSpeech::Next(std::string_view caption, std::span<const std::string> phases) {
    for (const std::string& phase : phases) {
        // The 3 stands for the space, at least one digit and the percent sign.
        if (phase.empty() || !caption.starts_with(phase) || caption.size() < phase.size() + 3 ||
            caption[phase.size()] != ' ' || !caption.ends_with('%'))
            continue;
        // "Erasing 60%" gives "60", which is quarter 2 and is spoken as "Erasing 50%".
        const std::string_view digits =
            caption.substr(phase.size() + 1, caption.size() - phase.size() - 2);
        int percent = 0;
        const auto [end, error] = std::from_chars(digits.begin(), digits.end(), percent);
        if (error != std::errc{} || end != digits.end() || percent < 0 || percent > 100)
            return {};
        const int quarter = percent / 25;
        if (phase != phase_ || quarter < quarter_) {
            // A new phase, or one that starts again (the commit after a replug).
            phase_ = phase;
            quarter_ = 0;
        }
        // Below 25% the quarter is 0, which is never above quarter_, so nothing is said.
        if (quarter <= quarter_)
            return {};
        quarter_ = quarter;
        return phase + " " + std::to_string(quarter * 25) + "%";
    }
    return {};
}

}  // namespace velmar

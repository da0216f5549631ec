#pragma once
// Which moments of the progress bar a screen reader is told of: each phase of
// the programming (erasing, programming, verifying) at every quarter it
// reaches, so that a listener follows the update without hearing every
// percent. The bar's caption is the phase's name and its percentage
// ("Erasing 50%"); other captions (the identity read, the package's
// animation, a result) are not progress to speak.
#include <span>
#include <string>
#include <string_view>

namespace velmar {

class ProgressSpeech {
public:
    // What to say for the caption the bar shows now, given the phases' names in
    // the current language ("Erasing 50%" after "Erasing 25%"), or empty: a
    // quarter already said, none reached yet, or a caption of no phase.
    std::string Next(std::string_view caption, std::span<const std::string> phases);

private:
    std::string phase_;
    int quarter_ = 0;  // the last quarter said of phase_
};

}  // namespace velmar

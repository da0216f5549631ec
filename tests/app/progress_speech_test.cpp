// Which progress captions a screen reader is told of: each phase at every
// quarter it reaches, once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress_speech.h"

namespace {

TEST(ProgressSpeech, EachPhaseIsToldAtEveryQuarterItReaches) {
    const std::vector<std::string> phases = {"Erasing", "Programming", "Verifying"};
    struct Step {
        const char* caption;
        const char* said;  // "" for nothing
    };
    const Step steps[] = {
        {"0%", ""},                        // the identity read: no phase
        {"57%", ""},                       // the package's animation
        {"Erasing 0%", ""},                // a phase begins: nothing reached yet
        {"Erasing 24%", ""},               //
        {"Erasing 26%", "Erasing 25%"},    // the quarter, not the percent
        {"Erasing 49%", ""},               // told once
        {"Erasing 100%", "Erasing 100%"},  // a jump tells the quarter reached
        {"Programming 60%", "Programming 50%"},
        {"Programming 60%", ""},
        {"Programming 12%", ""},  // begun again (after a replug)
        {"Programming 25%", "Programming 25%"},
        {"Verifying 100%", "Verifying 100%"},
        {"Upgrade successful !", ""},
        {"Erasing 75%", "Erasing 75%"},  // the next device
        {"Erasing 1x%", ""},             // no percentage
        {"Erasing 150%", ""},
        {"Erasing100%", ""},
    };
    velmar::ProgressSpeech speech;
    for (const Step& step : steps)
        EXPECT_EQ(speech.Next(step.caption, phases), step.said) << step.caption;
}

TEST(ProgressSpeech, PhasesAreThoseOfTheLanguageShown) {
    const std::vector<std::string> phases = {"Löschen", "Programmieren", "Prüfen"};
    velmar::ProgressSpeech speech;
    EXPECT_EQ(speech.Next("Erasing 50%", phases), "");
    EXPECT_EQ(speech.Next("Löschen 50%", phases), "Löschen 50%");
}

}  // namespace

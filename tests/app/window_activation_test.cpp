// The Wayland activation token: taken out of the environment before any thread
// starts, and never set there again (a compositor gets it directly; under
// sway, activation/ shows it granted).
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <string>

#include "app/window_activation.h"
#include "support/test_support.h"

namespace velmar {
namespace {

TEST(WindowActivation, ATokenIsTakenOutOfTheEnvironmentAndNeverPutBack) {
    const struct {
        const char* name;
        const char* startedWith;
        std::string taken;
    } cases[] = {
        {"a token", "wayland-token_1", "wayland-token_1"},
        {"no word of printable characters", "two words", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnv token("XDG_ACTIVATION_TOKEN", c.startedWith);
        EXPECT_EQ(TakeStartupActivationToken(), c.taken);
        EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);

        QWidget window;
        BringToFront(window, "from-a-second-start");
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr) << "the token was put into the environment";
    }
}

}  // namespace
}  // namespace velmar

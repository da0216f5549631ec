// The Wayland activation token on its way to Qt: taken out of the environment
// before any thread starts, and set there only for one activation.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <string>

#include "app/window_activation.h"
#include "support/test_support.h"

namespace velmar {
namespace {

TEST(WindowActivation, ATokenIsHandedOnForOneActivationAndNeverStays) {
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
        EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr) << "a stale token stayed set";
    }
}

}  // namespace
}  // namespace velmar

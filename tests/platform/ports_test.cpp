/*
 * Tests a process-wide slot that answers with a default object until another is installed, the
 * scope guard that puts the former one back, and the message box and progress bar built for such
 * use. The greeter classes form a small port of their own, reached through SetGreeter and
 * Greeting. Installed objects live on a test's stack, so each test takes them out again before
 * they are destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "platform/port.h"
#include "platform/progress_bar.h"
#include "support/scoped_port.h"

namespace velmar {
namespace {

class Greeter {
public:
    virtual ~Greeter() = default;
    virtual std::string Greeting() const = 0;
};

class DefaultGreeter : public Greeter {
public:
    std::string Greeting() const override { return "default"; }
};

class NamedGreeter : public Greeter {
public:
    explicit NamedGreeter(std::string name) : name_(std::move(name)) {}
    std::string Greeting() const override { return name_; }

private:
    std::string name_;
};

// constinit makes the build fail if the port ever needed initialization at run time, so code
// running before main can use it too.
constinit ProcessPort<Greeter, DefaultGreeter> g_greeter;
// A plain function, because ScopedPort takes it as a template argument. It returns what was
// installed before.
Greeter* SetGreeter(Greeter* greeter) {
    return g_greeter.Install(greeter);
}
std::string Greeting() {
    return g_greeter.Current().Greeting();
}

TEST(ProcessPort, TheDefaultStandsInWhileNothingIsInstalledAndInstallAnswersThePrevious) {
    NamedGreeter first("first"), second("second");
    EXPECT_EQ(Greeting(), "default");
    // With nothing installed the answer is null, not the default object, so installing the answer
    // again restores the default.
    EXPECT_EQ(SetGreeter(&first), nullptr);
    EXPECT_EQ(Greeting(), "first");
    EXPECT_EQ(SetGreeter(&second), &first);
    EXPECT_EQ(Greeting(), "second");
    EXPECT_EQ(SetGreeter(nullptr), &second);
    EXPECT_EQ(Greeting(), "default");
}

TEST(ScopedPort, PutsBackThePortItReplacedAlsoWhenNested) {
    NamedGreeter outer("outer"), inner("inner");
    {
        const test::ScopedPort<SetGreeter> outerScope(&outer);
        EXPECT_EQ(Greeting(), "outer");
        {
            const test::ScopedPort<SetGreeter> innerScope(&inner);
            EXPECT_EQ(Greeting(), "inner");
            {
                // Null is a value to install like any other: when this scope ends, "inner" must
                // return, not the default.
                const test::ScopedPort<SetGreeter> defaultScope(nullptr);
                EXPECT_EQ(Greeting(), "default");
            }
            EXPECT_EQ(Greeting(), "inner");
        }
        EXPECT_EQ(Greeting(), "outer");
    }
    EXPECT_EQ(Greeting(), "default");
}

TEST(MemoryProgressBar, VisibleTextFollowsCaptionPercentAndShowText) {
    struct Case {
        int pos;
        std::string caption;
        bool showText;
        std::string expected;
    };
    // A caption that is not empty replaces the percentage; with showText off, an empty caption
    // leaves no text at all.
    const std::vector<Case> cases = {
        // clang-format off
        {57, "", true, "57%"},
        {57, "Upgrade successful !", true, "Upgrade successful !"},
        {57, " ", true, " "},  // a single blank hides the percentage
        {57, "", false, ""},
        {0, "", true, "0%"},
        {100, "", true, "100%"},
        // clang-format on
    };
    for (const Case& c : cases) {
        MemoryProgressBar bar;
        bar.SetPos(c.pos);
        bar.SetWindowText(c.caption);
        bar.SetShowText(c.showText);
        EXPECT_EQ(MemoryProgressBar::VisibleText(bar.Snapshot()), c.expected)
            << c.pos << " '" << c.caption << "'";
    }
}

TEST(MemoryProgressBar, SetPosReturnsPreviousPosition) {
    MemoryProgressBar bar;
    EXPECT_EQ(bar.SetPos(40), 0);
    EXPECT_EQ(bar.SetPos(41), 40);
}

class RecordingBox : public MessageBoxPort {
public:
    void Show(std::string_view text, std::string_view caption, MessageIcon icon) override {
        // Joins caption, text and icon number, so one comparison covers all three.
        shown.push_back(std::string(caption) + "|" + std::string(text) + "|" +
                        std::to_string(static_cast<int>(icon)));
    }
    std::vector<std::string> shown;
};

TEST(MessageBoxPort, InstalledPortReceivesBoxesUntilRemoved) {
    RecordingBox box;
    {
        const test::ScopedPort<SetMessageBoxPort> recording(&box);
        ShowMessageBox("IoError 00000002h", "", MessageIcon::Error);
    }
    // The guard has gone, so this box must not reach the recorder, whose count stays at 1.
    ShowMessageBox("to stderr");
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0], "|IoError 00000002h|3");
}

}  // namespace
}  // namespace velmar

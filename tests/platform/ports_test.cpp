#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/progress_bar.h"

namespace velmar {
namespace {

TEST(MemoryProgressBar, VisibleTextFollowsCaptionPercentAndShowText) {
    struct Case {
        int pos;
        std::string caption;
        bool showText;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {57, "", true, "57%"},
        {57, "Upgrade successful !", true, "Upgrade successful !"},
        {57, " ", true, " "},  // a single blank hides the percentage
        {57, "", false, ""},
        {0, "", true, "0%"},
        {100, "", true, "100%"},
    };
    for (const Case& c : cases) {
        MemoryProgressBar bar;
        bar.SetPos(c.pos);
        bar.SetWindowText(c.caption);
        bar.SetShowText(c.showText);
        EXPECT_EQ(MemoryProgressBar::VisibleText(bar.Snapshot()), c.expected) << c.pos << " '" << c.caption << "'";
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
        shown.push_back(std::string(caption) + "|" + std::string(text) + "|" +
                        std::to_string(static_cast<int>(icon)));
    }
    std::vector<std::string> shown;
};

TEST(MessageBoxPort, InstalledPortReceivesBoxesUntilRemoved) {
    RecordingBox box;
    SetMessageBoxPort(&box);
    ShowMessageBox("IoError 00000002h", "", MessageIcon::Error);
    SetMessageBoxPort(nullptr);
    ShowMessageBox("to stderr");
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0], "|IoError 00000002h|3");
}

}  // namespace
}  // namespace velmar

// A device unplugged and plugged back at each step of an update, on virtual
// time: the update waits with its own text, reads the identity again and
// completes with the package and the date, without an error box.
#include <filesystem>

#include "whole_update_fixture.h"

namespace velmar::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST_F(WholeUpdate, ADeviceUnpluggedAndPluggedBackAtAnyStepCompletes) {
    constexpr std::uint64_t kIdentityBytes = 20 + 10;
    // The package's size, from an update of its own: the date's data bytes
    // follow the identity's, the package's and its read-back's.
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    const std::uint64_t packageSize = LastPackage().size();
    ASSERT_GT(packageSize, 16u);
    struct Row {
        const char* name;
        std::optional<std::uint64_t> unplugAtByte;  // the device unplugs itself there
        const char* barPrefix = "";                 // or the test unplugs it at this caption
    };
    const Row rows[] = {
        {"identity", 0},
        {"first erase", std::nullopt, "Erasing"},
        {"package write", kIdentityBytes + 16},
        {"verify", std::nullopt, "Verifying"},
        {"verify's first block", kIdentityBytes + packageSize + 1},
        {"date", kIdentityBytes + 2 * packageSize + 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (row.unplugAtByte) {
            Velmar210Faults faults;
            faults.unplugAtByte = row.unplugAtByte;
            Device().SetFaults(faults);
        }
        bool unplugged = false;
        StartWorker();
        ASSERT_TRUE(RunUpdates(1, [&] {
            if (!unplugged && *row.barPrefix != '\0' &&
                StartsWith(bar_.Snapshot().text, row.barPrefix)) {
                Device().Unplug();
                unplugged = true;
            }
            if (!Device().IsPlugged() && view_->SawStatus("the Velmar210 connect .."))
                Device().Plug();
        }));
        EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
        EXPECT_TRUE(view_->SawStatus("the Velmar210 connect .."));
        EXPECT_EQ(view_->Statuses().back(), "Download complete.");
        EXPECT_TRUE(view_->Boxes().empty());
        EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Boxes().front().text;
        const Bytes package = LastPackage();
        ASSERT_FALSE(package.empty());
        EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(package.size())), package);
        EXPECT_EQ(Memory(kDateAddress, 10),
                  Bytes({'0', '7', '.', '0', '3', '.', '1', '5', '\r', '\n'}));
        EXPECT_EQ(g_gpsl.m_serial, "12345678");
        EXPECT_TRUE(LeftoverFiles().empty());
    }
}

// A stop while the update waits for the device to come back ends it at once:
// the device was changed, so it must be updated again, and nothing is left.
TEST_F(WholeUpdate, AStopWhileWaitingForTheDeviceToComeBackEndsTheUpdate) {
    Velmar210Faults faults;
    faults.unplugAtByte = 20 + 10 + 16;  // inside the package's first block
    Device().SetFaults(faults);
    StartWorker();
    ASSERT_TRUE(view_->RunUntil([&] { return view_->SawStatus("the Velmar210 connect .."); }));
    Close();
    EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_);
    EXPECT_EQ(g_gpsl.m_status.Get(),
              "Update Failed.\nThe Velmar210 now holds an incomplete database and must be "
              "updated again.");
    EXPECT_TRUE(LeftoverFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(g_gpsl.m_workDir));
}

}  // namespace
}  // namespace velmar::testing

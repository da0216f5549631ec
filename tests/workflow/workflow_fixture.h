#pragma once
// Shared set-up of the workflow tests: the program's English status texts, a
// scripted protocol in place of the DFU protocol library, a window that records
// what it is asked, and a clean set of globals for each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "devicelink/update_events.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/window.h"
#include "support/recording_message_boxes.h"
#include "support/scoped_port.h"
#include "support/test_support.h"
#include "workflow/update_state.h"

namespace velmar::testing {

// The status texts of the program's own English table.
StringTableModule EnglishStrings();

using test::RecordedBox;
using test::RecordingMessageBoxes;

// A window that records timers, repaints and boxes; nothing ticks by itself.
class RecordingWindow : public Window {
public:
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    void Invalidate() override;
    void MessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;

    std::map<int, unsigned> running;  // timer -> period
    std::vector<int> killed;
    int invalidations = 0;
    std::vector<RecordedBox> boxes;
};

// The DFU protocol's operation calls, scripted: operations keep the percent and
// error the test gives them, or, with `advancePerPoll`, move on by that much at
// every status call. The mapping is the device's: target 1 is 4 MiB of 4 KiB sectors.
class ScriptedOperations : public OperationPort {
public:
    ScriptedOperations();

    DfuResult CreateMapping(std::string_view devicePath, DfuMapping** mapping,
                            std::uint32_t* count) override;
    DfuResult DestroyMapping(DfuMapping** mapping) override;
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override;
    DfuResult GetStatus(DfuHandle operation, DfuOperationContext* context) override;
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override;

    // Launches the operation directly, as a runner would have, and returns its handle.
    DfuHandle Start(std::uint32_t operation, DfuHandle image);
    void SetProgress(DfuHandle operation, std::uint8_t percent, DfuResult error = STDFU_NOERROR);

    DfuResult mappingResult = STDFU_NOERROR;
    DfuResult launchResult = STDFU_NOERROR;
    // With a value, the launch of this operation code fails with launchResult.
    std::optional<std::uint32_t> failLaunchOf;
    std::uint8_t advancePerPoll = 0;
    // The error an operation of this code reports once it passes errorAtPercent.
    std::optional<std::uint32_t> errorInOperation;
    std::uint8_t errorAtPercent = 0;
    DfuResult errorCode = STDFUPRT_ERROR_DFU;

    std::vector<DfuOperationContext> launches;
    std::vector<DfuHandle> stopped;

private:
    mutable std::mutex mutex_;
    std::vector<DfuMapping> mapping_;
    std::map<DfuHandle, DfuOperationContext> operations_;
    DfuHandle next_ = 0x100;
};

// Installs the fakes and resets every global the workflow touches; restores the
// process-wide ports afterwards. Each test gets a program folder of its own.
class WorkflowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An image for target 1 with one element per (address, bytes) pair.
    static DfuHandle MakeImage(
        const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements,
        std::uint8_t alternate = 1);
    static std::uint32_t ElementCount(DfuHandle image);
    static bool Signalled(AutoResetEvent& event) { return event.TryWait(); }

    // Made afresh by each SetUp: some tests start over within one case.
    std::optional<test::TempDir> programFolder_;
    std::filesystem::path programDir_;
    StringTableModule strings_ = EnglishStrings();
    MemoryProgressBar bar_;
    RecordingMessageBoxes boxes_;
    ScriptedOperations operations_;
    RecordingWindow window_;
    const test::ScopedPort<SetResourceModule> stringsPort_{&strings_};
    const test::ScopedPort<SetProgressBar> barPort_{&bar_};
    const test::ScopedPort<SetMessageBoxPort> boxesPort_{&boxes_};
    const test::ScopedPort<SetOperationPort> operationsPort_{&operations_};
};

}  // namespace velmar::testing

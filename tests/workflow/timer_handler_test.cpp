/*
 * Drives the view's timer handler one tick at a time and checks what a tick does to the state the
 * worker and the window share: g_gpsl, the progress bar and the two events a runner waits on. A
 * test puts an operation in place with Run, sets its progress or error in the fake operation
 * library, then calls OnViewTimer with a timer number. Number 0 polls the operation, 2 moves the
 * animation, 3 and 5 fire once and are killed. A poll that finds an operation ended must stop it,
 * clear the handles and signal the event its runner waits on, on failure as well.
 */
#include "workflow/timer_handler.h"

#include <string>
#include <vector>

#include "workflow_fixture.h"

namespace velmar::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a terminating zero, so Text("ABCDEFGH") is exactly 8 bytes. The
// identity cases depend on these lengths and add their zeros themselves.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class TimerHandler : public WorkflowTest {
protected:
    // Starts an operation as a runner would have left it: m_operation set, and for
    // an erase or an upload the kept image in m_image.
    DfuHandle Run(std::uint32_t operation, DfuHandle contextImage, DfuHandle keptImage) {
        // The error reports name this target: 1 becomes the "Target 01:" that the operation error
        // test looks for in the bar.
        g_gpsl.m_target = 1;
        g_gpsl.m_operation = operations_.Start(operation, contextImage);
        // For an upgrade callers pass the same handle twice, because the image being written is
        // also the one kept; an erase keeps the image that is to be written next.
        g_gpsl.m_image = keptImage;
        return g_gpsl.m_operation;
    }
};

TEST_F(TimerHandler, TimerNumbersWithoutAnActionChangeNothing) {
    g_gpsl.m_status.Set("unchanged");
    bar_.SetPos(42);
    bar_.SetWindowText("42%");
    const ProgressBarSnapshot before = bar_.Snapshot();
    // The bar, the status and both events are set or checked around the whole loop, so a single
    // number that acted would show up at the end.
    for (int id : {6, 7, 57, 1000, -1})
        OnViewTimer(window_, id);
    EXPECT_FALSE(Signalled(g_stepEvent));
    EXPECT_FALSE(Signalled(g_identityEvent));
    EXPECT_EQ(g_gpsl.m_status.Get(), "unchanged");
    EXPECT_EQ(window_.invalidations, 0);
    EXPECT_TRUE(window_.killed.empty());
    EXPECT_EQ(bar_.Snapshot().pos, before.pos);
    EXPECT_EQ(bar_.Snapshot().text, before.text);
}

// One tick, one release: a second tick that came before the worker's own stop
// would release the worker's next wait, which is for something else.
TEST_F(TimerHandler, YieldTimerReleasesTheWorkerOnceAndStopsItself) {
    OnViewTimer(window_, 3);
    EXPECT_TRUE(Signalled(g_stepEvent));
    EXPECT_EQ(window_.killed, std::vector<int>{3});
}

// "Downloading data" replaces only the request to wait that the packaging
// started under: a tick that comes after the worker showed something else (its
// result, a failure, the request to reconnect) leaves that in place.
TEST_F(TimerHandler, DownloadingTimerReplacesOnlyTheRequestToWait) {
    struct Case {
        const char* status;
        const char* after;
    };
    const Case cases[] = {
        {"Please Wait....", "Downloading data"},
        {"Download complete.", "Download complete."},
        {"Update Failed.\nThe Velmar210 was unplugged",
         "Update Failed.\nThe Velmar210 was unplugged"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The window is shared by all rows, so its records are cleared here; otherwise the second
        // row would see the first row's kill and repaint.
        window_.killed.clear();
        window_.invalidations = 0;
        g_gpsl.m_status.Set(c.status);
        OnViewTimer(window_, 5);
        EXPECT_EQ(g_gpsl.m_status.Get(), c.after);
        // Compares contents, not pointers. A repaint is expected just where the text changed: one
        // for the first row, none for the other three.
        EXPECT_EQ(window_.invalidations, std::string_view(c.status) == c.after ? 0 : 1);
        // The timer is killed even when the status was left alone, so it cannot tick again over a
        // later text.
        EXPECT_EQ(window_.killed, std::vector<int>{5});
    }

    // A module without the text keeps the status.
    StringTableModule withoutText({{105, "Connect"}});
    // Stays in force to the end of the test; the module holds text 105 alone, so the lookup of the
    // downloading text comes back without a result.
    const test::ScopedPort<SetResourceModule> strings(&withoutText);
    g_gpsl.m_status.Set("Please Wait....");
    OnViewTimer(window_, 5);
    EXPECT_EQ(g_gpsl.m_status.Get(), "Please Wait....");
}

// The counter moves on before it is shown: 98 gives 99%, and the next tick gives 0% rather than
// 100%, so the animation by itself never looks like a finished operation.
TEST_F(TimerHandler, AnimationWrapsAtOneHundredAndShowsOnlyWhenAllowed) {
    g_gpsl.m_animation = 98;
    OnViewTimer(window_, 2);
    EXPECT_EQ(bar_.Snapshot().text, "99%");
    EXPECT_EQ(bar_.Snapshot().pos, 99);
    OnViewTimer(window_, 2);
    EXPECT_EQ(g_gpsl.m_animation, 0);
    EXPECT_EQ(bar_.Snapshot().text, "0%");
    EXPECT_EQ(bar_.Snapshot().pos, 0);

    g_showProgress.store(0);
    OnViewTimer(window_, 2);
    EXPECT_EQ(g_gpsl.m_animation, 1);  // counts on, but the bar keeps what it shows
    EXPECT_EQ(bar_.Snapshot().text, "0%");
}

// With no operation set, the poll must return before it asks the library for anything: no stop is
// recorded and the bar stays blank.
TEST_F(TimerHandler, PollWithoutOperationDoesNothing) {
    OnViewTimer(window_, 0);
    EXPECT_TRUE(operations_.stopped.empty());
    EXPECT_EQ(bar_.Snapshot().text, "");
}

TEST_F(TimerHandler, RunningOperationShowsItsPhaseAndPercent) {
    struct Case {
        std::uint32_t operation;
        std::uint8_t percent;
        std::uint32_t showProgress;
        bool readingBack;     // the package read back after programming
        std::string caption;  // what the bar shows afterwards
    };
    const std::vector<Case> cases = {
        {OPERATION_ERASE, 0, 1, false, "Erasing 0%"},
        {OPERATION_ERASE, 99, 1, false, "Erasing 99%"},
        {OPERATION_UPGRADE, 99, 1, false, "Programming 99%"},
        {OPERATION_UPLOAD, 37, 1, false, "37%"},  // the identity read
        {OPERATION_UPLOAD, 37, 1, true, "Verifying 37%"},
        {OPERATION_UPGRADE, 50, 0, false, "kept"},
        {OPERATION_UPLOAD, 50, 0, false, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "operation " << c.operation << " at " << int(c.percent));
        // A known caption first, so that the rows with progress switched off can prove that the
        // poll left the bar alone.
        bar_.SetWindowText("kept");
        g_showProgress.store(c.showProgress);
        // Both uploads have the same operation code; this flag alone makes 37 percent read
        // "Verifying 37%" instead of the plain "37%" of the identity read.
        g_gpsl.m_readingBack = c.readingBack;
        DfuHandle handle = Run(c.operation, 0, 0);
        operations_.SetProgress(handle, c.percent);
        OnViewTimer(window_, 0);
        EXPECT_EQ(bar_.Snapshot().text, c.caption);
        EXPECT_EQ(g_gpsl.m_operation, handle);
        EXPECT_TRUE(operations_.stopped.empty());
        EXPECT_FALSE(Signalled(g_stepEvent));
        EXPECT_FALSE(Signalled(g_identityEvent));
        // The operation never reaches its end here, so the handle is dropped by hand before the
        // next row starts its own. Run was given no images, so there are none to destroy.
        g_gpsl.m_operation = 0;
    }
    g_gpsl.m_readingBack = false;
}

TEST_F(TimerHandler, FinishedEraseLaunchesTheUpgradeWithinTheSameTick) {
    DfuHandle eraseImage = MakeImage({{0, Bytes(16, 1)}});
    DfuHandle writeImage = MakeImage({{0, Bytes(16, 2)}});
    // The erase runs on its own image while the one to be written waits in m_image; the different
    // handles let the test tell which of them the upgrade was launched with.
    DfuHandle erase = Run(OPERATION_ERASE, eraseImage, writeImage);
    operations_.SetProgress(erase, 100);

    OnViewTimer(window_, 0);

    EXPECT_EQ(operations_.stopped, std::vector<DfuHandle>{erase});
    // Entry 0 is the erase that Run started, entry 1 the upgrade launched by the tick.
    ASSERT_EQ(operations_.launches.size(), 2u);
    EXPECT_EQ(operations_.launches[1].operation, OPERATION_UPGRADE);
    EXPECT_EQ(operations_.launches[1].image, writeImage);
    EXPECT_NE(g_gpsl.m_operation, 0u);
    EXPECT_NE(g_gpsl.m_operation, erase);
    EXPECT_EQ(g_gpsl.m_image, writeImage);  // the upgrade owns it now
    // The runner waits for erase and upgrade together. A signal between the two would let it go on
    // while the device is still being written.
    EXPECT_FALSE(Signalled(g_stepEvent));

    // The upgrade's own progress follows, from its start.
    operations_.SetProgress(g_gpsl.m_operation, 3);
    OnViewTimer(window_, 0);
    EXPECT_EQ(bar_.Snapshot().text, "Programming 3%");
}

TEST_F(TimerHandler, FinishedUpgradeCompletesAndReleasesTheRunner) {
    DfuHandle image = MakeImage({{0, Bytes(16, 2)}});
    DfuHandle upgrade = Run(OPERATION_UPGRADE, image, image);
    operations_.SetProgress(upgrade, 100);
    // Starts from the programming state, so that Complete afterwards can only come from the tick.
    g_updateState.store(Program);

    OnViewTimer(window_, 0);

    EXPECT_EQ(operations_.stopped, std::vector<DfuHandle>{upgrade});
    EXPECT_EQ(g_gpsl.m_operation, 0u);
    EXPECT_EQ(g_gpsl.m_image, 0u);
    EXPECT_EQ(g_updateState.load(), Complete);
    EXPECT_EQ(bar_.Snapshot().text, "100%");
    EXPECT_EQ(bar_.Snapshot().pos, 100);
    EXPECT_TRUE(Signalled(g_stepEvent));
    EXPECT_EQ(g_operationFailed.load(), 0u);
}

TEST_F(TimerHandler, FinishedUploadTakesTheIdentityOver) {
    struct Case {
        const char* name;
        Bytes block;
        std::string serial;
        std::string model;
    };
    Bytes tenLetters = Text("12345678");
    tenLetters.insert(tenLetters.end(), {0, 0});
    const Bytes modelText = Text("VelmarTest");
    tenLetters.insert(tenLetters.end(), modelText.begin(), modelText.end());
    Bytes padded = Text("87654321");
    padded.insert(padded.end(), {0, 0});
    for (char c : std::string("V210"))
        padded.push_back(static_cast<std::uint8_t>(c));
    // Fills the block to its 20 bytes: 8 of serial, 2 zeros, 4 of model and these 6.
    padded.insert(padded.end(), 6, 0xFF);
    Bytes shortSerial = Text("12345");
    shortSerial.resize(20, 0);
    Bytes longSerial = Text("ABCDEFGHIJKLMNOPQRST");  // no zero byte at all
    Bytes elevenBytes = Text("ABCDEFGH");
    elevenBytes.insert(elevenBytes.end(), {0, 0, 'Z'});

    const std::vector<Case> cases = {
        {"serial, two zeros, ten letters", tenLetters, "12345678", "VelmarTest"},
        {"model padded with 0xFF", padded, "87654321", "V210"},
        {"erased block", Bytes(20, 0xFF), std::string(8, '\xFF'), ""},
        {"zero at position 5", shortSerial, "12345", ""},
        {"no terminator", longSerial, "ABCDEFGH", "KLMNOPQRST"},
        {"element of 8 bytes", Text("ABCDEFGH"), "ABCDEFGH", ""},
        {"element of 11 bytes", elevenBytes, "ABCDEFGH", "Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old values in both fields show that a missing model is written as empty and not left
        // over from the device read before.
        g_gpsl.m_serial = "old";
        g_gpsl.m_model = "old";
        // Both images hold the same block, so the test does not settle which of them the identity
        // is taken from.
        DfuHandle read = MakeImage({{0x3FB000, c.block}});
        DfuHandle kept = MakeImage({{0x3FB000, c.block}});
        DfuHandle upload = Run(OPERATION_UPLOAD, read, kept);
        operations_.SetProgress(upload, 100);

        OnViewTimer(window_, 0);

        EXPECT_EQ(g_gpsl.m_serial, c.serial);
        EXPECT_EQ(g_gpsl.m_model, c.model);
        EXPECT_EQ(g_gpsl.m_operation, 0u);
        EXPECT_EQ(g_gpsl.m_image, 0u);
        EXPECT_TRUE(Signalled(g_identityEvent));
        EXPECT_FALSE(Signalled(g_stepEvent));
        EXPECT_EQ(g_operationFailed.load(), 0u);
    }
}

// An upload can end without an error and still bring no data. The runner must be woken all the
// same, or it would wait for an identity that never comes; the failure flag tells it not to use
// the old serial, which stays.
TEST_F(TimerHandler, UploadWithoutElementsFailsAndStillReleasesTheRunner) {
    g_gpsl.m_serial = "kept";
    DfuHandle upload = Run(OPERATION_UPLOAD, MakeImage({}), MakeImage({}));
    operations_.SetProgress(upload, 100);

    OnViewTimer(window_, 0);

    EXPECT_TRUE(Signalled(g_identityEvent));
    EXPECT_EQ(g_operationFailed.load(), 1u);
    EXPECT_EQ(g_gpsl.m_serial, "kept");
    EXPECT_EQ(bar_.Snapshot().barColor, kRed);
    EXPECT_FALSE(bar_.Snapshot().text.empty());
}

TEST_F(TimerHandler, OperationErrorStopsReportsAndReleasesTheRightRunner) {
    struct Case {
        std::uint32_t operation;
        DfuResult error;
        AutoResetEvent* released;
    };
    const std::vector<Case> cases = {
        {OPERATION_ERASE, STDFUPRT_ERROR_DFU, &g_stepEvent},
        {OPERATION_UPGRADE, STDFUPRT_ERROR_DFU, &g_stepEvent},
        {OPERATION_UPLOAD, STDFUPRT_ERROR_DFU, &g_identityEvent},
        {OPERATION_UPGRADE, STDFUPRT_ERROR_UNSUPPORTED, &g_stepEvent},
        {OPERATION_UPLOAD, STDFUPRT_ERROR_UNSUPPORTED, &g_identityEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "operation " << c.operation << std::hex << " error 0x" << c.error);
        // New for each row, so that the count of one report, or none, belongs to this row's error.
        RecordingMessageBoxes reports;
        const test::ScopedPort<SetMessageBoxPort> reporting(&reports);
        window_.boxes.clear();
        g_operationFailed.store(0);
        bar_.SetWindowText("");
        DfuHandle image = MakeImage({{0, Bytes(4, 1)}});
        // An upgrade shares one image between operation and m_image; the other two get a second
        // one, as their runners would leave it.
        DfuHandle kept = c.operation == OPERATION_UPGRADE ? image : MakeImage({{0, Bytes(4, 1)}});
        DfuHandle handle = Run(c.operation, image, kept);
        operations_.SetProgress(handle, 40, c.error);

        OnViewTimer(window_, 0);

        EXPECT_EQ(operations_.stopped.back(), handle);
        EXPECT_EQ(g_gpsl.m_operation, 0u);
        // After a failed erase the image meant for the upgrade may still be in m_image, so nothing
        // is demanded of it here; the test destroys it below if it is left.
        if (c.operation != OPERATION_ERASE) {
            EXPECT_EQ(g_gpsl.m_image, 0u);
        }
        EXPECT_TRUE(Signalled(*c.released));
        EXPECT_EQ(g_operationFailed.load(), 1u);
        // An unsupported request is told in a box of the window itself; other errors go through
        // the message box port and onto the bar. Each branch also checks that the other way stayed
        // silent.
        if (c.error == STDFUPRT_ERROR_UNSUPPORTED) {
            ASSERT_EQ(window_.boxes.size(), 1u);
            EXPECT_EQ(window_.boxes[0].text, "This feature is not supported by this firmware.");
            EXPECT_EQ(window_.boxes[0].caption, "DFUpdate_Tessaro");
            EXPECT_TRUE(reports.Boxes().empty());
        } else {
            EXPECT_TRUE(window_.boxes.empty());
            ASSERT_EQ(reports.Boxes().size(), 1u);
            EXPECT_NE(reports.Boxes()[0].text.find("Error Code: DFU error"), std::string::npos);
            EXPECT_EQ(bar_.Snapshot().text.rfind("Target 01: Error Code: DFU error", 0), 0u);
        }
        if (c.operation == OPERATION_ERASE && g_gpsl.m_image != 0)
            STDFUFILES_DestroyImage(&g_gpsl.m_image);
        // A later tick finds nothing left to poll.
        const std::size_t stops = operations_.stopped.size();
        OnViewTimer(window_, 0);
        EXPECT_EQ(operations_.stopped.size(), stops);
    }
}

TEST_F(TimerHandler, FailedUpgradeLaunchAfterEraseReportsAndReleasesTheRunner) {
    DfuHandle erase =
        Run(OPERATION_ERASE, MakeImage({{0, Bytes(4, 1)}}), MakeImage({{0, Bytes(4, 2)}}));
    operations_.SetProgress(erase, 100);
    operations_.launchResult = STDFUPRT_ERROR_ALREADY_RUNNING;
    // Limits the failure to the upgrade. The erase has already been started and ends normally, so
    // the tick fails halfway, between stopping one operation and launching the next.
    operations_.failLaunchOf = OPERATION_UPGRADE;

    OnViewTimer(window_, 0);

    EXPECT_EQ(g_gpsl.m_operation, 0u);
    // The upgrade never took the image over, so the handler has to let go of it itself.
    EXPECT_EQ(g_gpsl.m_image, 0u);
    EXPECT_TRUE(Signalled(g_stepEvent));
    EXPECT_EQ(g_operationFailed.load(), 1u);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_NE(boxes_.Boxes()[0].text.find("Error Code: DFU already running"), std::string::npos);
}

}  // namespace
}  // namespace velmar::testing

// The DFU runners of the device link (upgrade and upload), driven through the
// view's timer handler on virtual time against a scripted protocol.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/dfu/dfu_activity.h"
#include "platform/dfu/dfu_files.h"
#include "support/scoped_port.h"
#include "workflow/timer_loop.h"
#include "workflow/update_state.h"
#include "workflow/workflow_fixture.h"

namespace velmar::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Shown in two cases: the file holds no image for target 1, or it cannot be opened at all. The
// upload has its own text for the same two.
constexpr std::string_view kUpgradeNoData =
    "Unable to find data for that device/target from the file ...";
constexpr std::string_view kUploadNoData = "Unable to find data for that target in the dfu file...";

// Writes DfuSe files for the runners and runs them on a second thread, because a runner blocks
// until the timer handler has carried its operation to the end. The scripted protocol in
// operations_ decides how fast an operation advances and where it fails.
class DfuRunners : public WorkflowTest {
protected:
    // Writes a DfuSe file holding the given images.
    std::string WriteDfu(std::string_view name, const std::vector<DfuHandle>& images) {
        const std::string path = (programDir_ / name).string();
        DfuHandle file = 0;
        EXPECT_EQ(STDFUFILES_CreateNewDFUFile(path, &file, 0, 0, 0), STDFU_NOERROR);
        for (DfuHandle image : images)
            EXPECT_EQ(STDFUFILES_AppendImageToDFUFile(file, image), STDFU_NOERROR);
        EXPECT_EQ(STDFUFILES_CloseDFUFile(file), STDFU_NOERROR);
        return path;
    }

    // Runs a runner on a worker thread while a loop on virtual time ticks the poll
    // timer for it; false when the runner did not return within a virtual minute.
    bool RunRunner(const std::function<void()>& runner) {
        TimerLoop loop(TimerLoop::Time::Virtual);
        loop.SetTimer(0, 100);
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            runner();
            // Set before the wake-up, so the loop finds it true when it checks its condition
            // again.
            finished = true;
            loop.Wake();
        });
        const bool ended = loop.RunUntil([&] { return finished.load(); }, std::chrono::minutes(1));
        // A runner that is still blocked waits on one of these events. Closing both releases it,
        // whichever it waits on; otherwise the join below would hang the test instead of failing
        // it.
        if (!ended) {
            g_stepEvent.Close();
            g_identityEvent.Close();
        }
        // The worker uses runner, finished and loop by reference, so it must be over before they
        // go out of scope.
        worker.join();
        return ended;
    }

    // A pattern rather than one repeated value: 7 is odd, so 256 bytes in a row all differ. Byte
    // 37, for example, is 259 cut to 3.
    Bytes Data(std::size_t size) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7);
        return data;
    }
};

TEST_F(DfuRunners, UpgradeErasesThenProgramsAndReturnsWhenTheUpgradeEnded) {
    WriteDfu("package.dfu", {MakeImage({{0, Data(8192)}})});
    operations_.advancePerPoll = 40;

    // StartUpgrade takes the name without ".dfu" and adds it itself, while StartUpload takes the
    // complete name.
    ASSERT_TRUE(RunRunner([&] { g_gpsl.StartUpgrade((programDir_ / "package").string()); }));

    EXPECT_EQ(g_operationFailed.load(), 0u);
    EXPECT_EQ(g_gpsl.m_target, 1);
    // One call makes two launches. The erase has to come first, because flash memory must be
    // erased before it is programmed.
    ASSERT_EQ(operations_.launches.size(), 2u);
    EXPECT_EQ(operations_.launches[0].operation, OPERATION_ERASE);
    EXPECT_EQ(operations_.launches[0].devicePath, "emu:velmar210:1");
    EXPECT_EQ(operations_.launches[1].operation, OPERATION_UPGRADE);
    // Zero handles mean that the runner has given back both its operation and its image.
    EXPECT_EQ(g_gpsl.m_operation, 0u);
    EXPECT_EQ(g_gpsl.m_image, 0u);
    EXPECT_EQ(g_updateState.load(), Complete);
    const ProgressBarSnapshot bar = bar_.Snapshot();
    EXPECT_EQ(bar.text, "100%");
    EXPECT_EQ(bar.barColor, kGreen);
    EXPECT_EQ(bar.textColor, kGreen);
    EXPECT_EQ(bar.backColor, kWhite);
    EXPECT_EQ(bar.barTextColor, kWhite);
}

TEST_F(DfuRunners, UploadReadsTheIdentityAndShowsItselfEvenWithoutProgress) {
    // The identity block is 20 bytes: 8 for the serial number, 2 zero bytes, then the model from
    // offset 10. The 9 characters of the model end at offset 18, and the 0xFF at offset 19 must
    // not become part of it.
    Bytes block = {'1', '2', '3', '4', '5', '6', '7', '8', 0, 0};
    for (char c : std::string("Velmar210"))
        block.push_back(static_cast<std::uint8_t>(c));
    block.push_back(0xFF);
    const std::string path = WriteDfu("identity.dfu", {MakeImage({{0x3FB000, block}})});
    g_showProgress.store(0);
    operations_.advancePerPoll = 100;
    // This text must be gone afterwards, which shows that the launch reset the bar although
    // progress is switched off.
    bar_.SetWindowText("kept");

    // The scripted protocol hands back the image it was given: the "read" data.
    ASSERT_TRUE(RunRunner([&] { g_gpsl.StartUpload(path); }));

    EXPECT_EQ(g_operationFailed.load(), 0u);
    EXPECT_EQ(g_gpsl.m_serial, "12345678");
    EXPECT_EQ(g_gpsl.m_model, "Velmar210");
    ASSERT_EQ(operations_.launches.size(), 1u);
    EXPECT_EQ(operations_.launches[0].operation, OPERATION_UPLOAD);
    // Launch reset the bar to teal at 0; the identity read then leaves it.
    const ProgressBarSnapshot bar = bar_.Snapshot();
    EXPECT_EQ(bar.text, "");
    EXPECT_EQ(bar.pos, 0);
    EXPECT_EQ(bar.barColor, kTeal);
}

TEST_F(DfuRunners, UpgradeWithoutProgressLeavesTheBarAsItWas) {
    WriteDfu("package.dfu", {MakeImage({{0, Data(64)}})});
    operations_.advancePerPoll = 100;
    g_showProgress.store(0);
    // Red is neither the teal a launch sets nor the green of a finished upgrade, so a repaint by
    // either would show.
    bar_.SetBarColor(kRed);
    bar_.SetWindowText("kept");
    ASSERT_TRUE(RunRunner([&] { g_gpsl.StartUpgrade((programDir_ / "package").string()); }));
    EXPECT_EQ(bar_.Snapshot().barColor, kRed);
    EXPECT_EQ(g_operationFailed.load(), 0u);
}

// Each case breaks one step before any data moves: opening the file, finding the image for target
// 1, reading the memory layout or launching. The runner must then return by itself with the
// failure flag set, its handles back at 0 and the bar red.
TEST_F(DfuRunners, RunnersThatCannotStartReturnAtOnceWithTheirTexts) {
    struct Case {
        const char* name;
        bool upload;
        // Runs after the loop has reset the scripted results, so a fault it sets lasts for its own
        // case only.
        std::function<std::string()> prepare;  // the DfuSe path, without ".dfu"

        std::string caption;  // what the progress bar shows afterwards
        bool report;          // a status report box was shown
        // How the cause starts: what the runner was to do, "{file}" standing
        // for the DfuSe file.
        std::string cause;
    };
    // The last argument puts the image on target 0, while the runners look for target 1.
    auto target0 = [this] {
        WriteDfu("zero.dfu", {MakeImage({{0, Bytes(4, 1)}}, 0)});
        return (programDir_ / "zero").string();
    };
    auto missing = [this] { return (programDir_ / "missing").string(); };
    auto good = [this] {
        WriteDfu("good.dfu", {MakeImage({{0, Bytes(4, 1)}})});
        return (programDir_ / "good").string();
    };
    auto noMapping = [this, good] {
        operations_.mappingResult = STDFUPRT_ERROR_UNEXPECTED;
        return good();
    };
    auto noLaunch = [this, good] {
        operations_.launchResult = STDFUPRT_ERROR_THREAD;
        return good();
    };
    // The bar shows this text with a line break at its end, the failure cause has it without one.
    const std::string launchFailed =
        "Target 01: Error Code: Unable to launch operation (Thread problem)";
    const std::vector<Case> cases = {
        {"upgrade, image for target 0 only", false, target0, std::string(kUpgradeNoData), false,
         "erasing the image of {file}: " + std::string(kUpgradeNoData)},
        {"upload, image for target 0 only", true, target0, std::string(kUploadNoData), false,
         "reading the image of {file}: " + std::string(kUploadNoData)},
        {"upgrade, no file", false, missing, std::string(kUpgradeNoData), true,
         "opening {file}: Target 01: Error Code: "},
        {"upload, no file", true, missing, std::string(kUploadNoData), true,
         "opening {file}: Target 01: Error Code: "},
        {"upgrade, no mapping", false, noMapping, "Unable to read the memory layout of the device",
         false, "erasing the image of {file}: Unable to read the memory layout of the device"},
        {"upload, launch fails", true, noLaunch, launchFailed + "\n", true,
         "reading the database package at 0x00000000 (4 bytes): " + launchFailed},
        {"upgrade, launch fails", false, noLaunch, launchFailed + "\n", true,
         "erasing the database package at 0x00000000 (4 bytes): " + launchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMessageBoxes reports;
        const test::ScopedPort<SetMessageBoxPort> reporting(&reports);
        operations_.mappingResult = STDFU_NOERROR;
        operations_.launchResult = STDFU_NOERROR;
        g_operationFailed.store(0);
        std::string path = c.prepare();
        if (c.upload)
            path += ".dfu";

        ASSERT_TRUE(RunRunner([&] {
            if (c.upload)
                g_gpsl.StartUpload(path);
            else
                g_gpsl.StartUpgrade(path);
        }));

        EXPECT_EQ(g_operationFailed.load(), 1u);
        EXPECT_EQ(g_gpsl.m_operation, 0u);
        EXPECT_EQ(g_gpsl.m_image, 0u);
        EXPECT_EQ(bar_.Snapshot().text, c.caption);
        EXPECT_EQ(bar_.Snapshot().barColor, kRed);
        EXPECT_EQ(reports.Boxes().size(), c.report ? 1u : 0u);
        // The placeholder is 6 characters long. It is replaced by the complete file name, so an
        // upgrade's path gets the ".dfu" that the runner added.
        std::string cause = c.cause;
        if (const std::size_t file = cause.find("{file}"); file != std::string::npos)
            cause.replace(file, 6, c.upload ? path : path + ".dfu");
        // Searching back from position 0 finds the cause only at the very start. Some rows stop
        // after "Error Code: ", and what follows there is not compared.
        EXPECT_EQ(g_gpsl.m_failureCause.Get().rfind(cause, 0), 0u) << g_gpsl.m_failureCause.Get();
    }
}

TEST_F(DfuRunners, AnErrorDuringTheOperationReleasesTheRunner) {
    struct Case {
        // The one operation that fails. A failing OPERATION_UPGRADE is reached only after the
        // erase before it has succeeded.
        std::uint32_t failing;
        bool upload;
        std::string doing;  // how the cause starts
    };
    for (const Case& c :
         {Case{OPERATION_ERASE, false, "erasing the database package at 0x00000000 (20 bytes)"},
          Case{OPERATION_UPGRADE, false, "writing the database package at 0x00000000 (20 bytes)"},
          Case{OPERATION_UPLOAD, true, "reading the identity block at 0x003FB000 (20 bytes)"}}) {
        SCOPED_TRACE(::testing::Message() << "operation " << c.failing);
        // The address decides how the cause names the data: 0x3FB000 is the identity block, 0 the
        // database package.
        const std::string path =
            WriteDfu("data.dfu", {MakeImage({{c.upload ? 0x3FB000u : 0u, Bytes(20, 0x30)}})});
        // Steps of 30 cross the 50 set below before they reach 100, so the error strikes in the
        // middle of the operation.
        operations_.advancePerPoll = 30;
        operations_.errorInOperation = c.failing;
        operations_.errorAtPercent = 50;
        g_operationFailed.store(0);

        ASSERT_TRUE(RunRunner([&] {
            if (c.upload)
                g_gpsl.StartUpload(path);
            else
                g_gpsl.StartUpgrade((programDir_ / "data").string());
        }));

        EXPECT_EQ(g_operationFailed.load(), 1u);
        EXPECT_EQ(g_gpsl.m_operation, 0u);
        EXPECT_EQ(bar_.Snapshot().text.rfind("Target 01: Error Code: DFU error", 0), 0u);
        const std::string cause = g_gpsl.m_failureCause.Get();
        EXPECT_EQ(cause.rfind(c.doing, 0), 0u) << cause;
        EXPECT_NE(cause.find(": Target 01: Error Code: DFU error"), std::string::npos) << cause;
        EXPECT_NE(g_updateState.load(), Complete);
    }
}

// On the real clock the view polls an operation as soon as it ends. One that
// ends while its runner still holds the operation lock finds the poll locked
// out; once the runner lets go, the view looks again rather than leave the
// operation to the poll timer's next period (a minute here).
TEST_F(DfuRunners, AnOperationThatEndsDuringItsLaunchIsPolledAtOnce) {
    constexpr int kGiveUpTimer = 9;
    const std::string path = WriteDfu("identity.dfu", {MakeImage({{0x3FB000, Bytes(20, '1')}})});
    operations_.advancePerPoll = 100;

    // Counts the ticks that reach the view and notes when the test's own time limit has run out.
    // Both members are atomic because the launch reads them on the worker thread while the loop
    // writes them.
    class CountingLoop : public TimerLoop {
    public:
        CountingLoop() : TimerLoop(Time::Real) {}
        std::atomic<int> polls{0};
        std::atomic<bool> gaveUp{false};

    protected:
        void OnTick(int id) override {
            if (id == kGiveUpTimer)
                gaveUp = true;
            else
                ++polls;
            TimerLoop::OnTick(id);
        }
    } loop;
    // The operation ends within its launch, and the view's poll comes and goes
    // before the launch returns.
    class EndsInItsLaunch : public ForwardingOperationPort {
    public:
        EndsInItsLaunch(OperationPort& next, CountingLoop& loop)
            : ForwardingOperationPort(next), loop_(loop) {}
        // Beginning and ending a piece of DFU work makes the view look at the operation. Holding
        // back the return until the loop has ticked places that look inside the launch, which is
        // the situation under test.
        DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
            const DfuResult result = ForwardingOperationPort::Launch(context, operation);
            BeginDfuWork();
            EndDfuWork();
            // Giving up ends this wait too, so a poll that does not come fails the test rather
            // than hanging it.
            while (loop_.polls.load() == 0 && !loop_.gaveUp.load())
                std::this_thread::yield();
            return result;
        }

    private:
        CountingLoop& loop_;
    } endsInItsLaunch(operations_, loop);
    const test::ScopedPort<SetOperationPort> port(&endsInItsLaunch);

    // The poll timer comes due long after the 5 second limit, so a runner that finishes within the
    // limit was released by the view looking again, not by this timer.
    loop.SetTimer(kPollTimer, 60000);
    loop.SetTimer(kGiveUpTimer, 5000);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        g_gpsl.StartUpload(path);
        finished = true;
        loop.Wake();
    });
    loop.RunUntil([&] { return finished.load() || loop.gaveUp.load(); });
    if (!finished)
        g_identityEvent.Close();  // the runner still waits: let it go
    worker.join();
    EXPECT_FALSE(loop.gaveUp.load()) << "the ended operation waited for the poll timer";
    EXPECT_EQ(g_operationFailed.load(), 0u);
    // The first 8 of the 20 identity bytes, each of them '1'.
    EXPECT_EQ(g_gpsl.m_serial, "11111111");
}

}  // namespace
}  // namespace velmar::testing

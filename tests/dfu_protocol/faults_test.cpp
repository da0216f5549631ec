/*
 * Runs whole DFU operations against an emulated device that is told to fail, and checks the
 * context they end with: error code, last request, device status, progress and text. A test sets
 * the faults on the fixture's device, builds an image, starts the operation with Run and reads the
 * result. The last two tests launch and stop operations directly, to check that a stop during a
 * wait or from two threads ends the handle and leaves a device the next operation can use.
 */
#include <future>
#include <thread>

#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/dfu_poll_wait.h"
#include "platform/dfu/dfu_tolerances.h"
#include "protocol_fixture.h"

namespace velmar::testing {
namespace {

constexpr auto kDnload = static_cast<std::uint8_t>(DfuRequest::Dnload);
constexpr auto kGetStatus = static_cast<std::uint8_t>(DfuRequest::GetStatus);
constexpr auto kUploadRequest = static_cast<std::uint8_t>(DfuRequest::Upload);

// Each fault ends the operation with an error context that says where it stopped;
// the operation's thread is gone once it is stopped (Run checks the handle).
TEST_F(ProtocolTest, InjectedFaultsEndInTheRightErrorContext) {
    struct Case {
        const char* what;
        std::uint32_t operation;
        Velmar210Faults faults;
        DfuResult error;
        std::uint32_t request;
        DfuStatus status;
        DfuState state;
        const char* text;
    };
    Velmar210Faults unplug;
    // 100 KiB lies well inside the 256 KiB payload, so the transfer has begun and cannot have
    // finished.
    unplug.unplugAtByte = 100 * 1024;
    Velmar210Faults eraseError;
    // An address inside a page; the expected text names the start of that page, 0x00005000.
    eraseError.eraseErrorAt = 0x5123;
    Velmar210Faults writeError;
    writeError.writeErrorAt = 0x9000;
    Velmar210Faults stallBlock;
    stallBlock.stallRequest = kDnload;
    stallBlock.stallAfter = 20;
    Velmar210Faults stallStatus;
    stallStatus.stallRequest = kGetStatus;
    stallStatus.stallAfter = 30;
    Velmar210Faults timeout;
    timeout.timeoutRequest = kUploadRequest;
    const Case cases[] = {
        {"unplug during upgrade", OPERATION_UPGRADE, unplug, STDFUPRT_ERROR_UNEXPECTED, 0x0D000000,
         DfuStatus::Ok, DfuState::DnloadIdle, "unplugged"},
        // The last status read was the Set Address's; ABORT then UPLOAD followed.
        {"unplug during upload", OPERATION_UPLOAD, unplug, STDFUPRT_ERROR_UNEXPECTED, 0x0E000000,
         DfuStatus::Ok, DfuState::DnloadIdle, "unplugged"},
        {"erase error", OPERATION_ERASE, eraseError, STDFUPRT_ERROR_DFU, 0x0F000000,
         DfuStatus::ErrErase, DfuState::Error, "erasing page 0x00005000"},
        {"write error", OPERATION_UPGRADE, writeError, STDFUPRT_ERROR_DFU, 0x0F000000,
         DfuStatus::ErrWrite, DfuState::Error, "writing the block at 0x00009000"},
        {"stalled block", OPERATION_UPGRADE, stallBlock, STDFUPRT_ERROR_DFU, 0x0D000000,
         DfuStatus::ErrStalledPkt, DfuState::Error, "DNLOAD of block"},
        {"stalled status", OPERATION_UPGRADE, stallStatus, STDFUPRT_ERROR_DFU, 0x0F000000,
         DfuStatus::ErrStalledPkt, DfuState::Error, "GETSTATUS"},
        {"no answer", OPERATION_UPLOAD, timeout, STDFUPRT_ERROR_UNEXPECTED, 0x0E000000,
         DfuStatus::Ok, DfuState::DfuIdle, "did not answer"},
    };
    const Bytes payload = Pattern(256 * 1024, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one device. An earlier one may have unplugged it, so it is plugged in
        // again before the new faults are set.
        device_->Plug();
        device_->SetFaults(c.faults);
        DfuHandle image = MakeImage(1, {{0, payload}});
        if (c.operation == OPERATION_ERASE)
            image = Filtered(image, OPERATION_ERASE);
        const DfuOperationContext end = Run(c.operation, image);
        EXPECT_EQ(end.errorCode, c.error) << end.errorText;
        EXPECT_EQ(end.currentRequest, c.request);
        EXPECT_EQ(end.lastStatus.bStatus, static_cast<std::uint8_t>(c.status));
        EXPECT_EQ(end.lastStatus.bState, static_cast<std::uint8_t>(c.state));
        EXPECT_NE(end.errorText.find(c.text), std::string::npos) << end.errorText;
        EXPECT_LT(end.percent, 100);
        device_->SetFaults({});
    }
}

TEST_F(ProtocolTest, ABlockFailureNamesItsBlockNumberAndLength) {
    Velmar210Faults faults;
    faults.stallRequest = kDnload;
    faults.stallAfter = 1 + 4;  // the Set Address, then blocks 2..5 pass
    device_->SetFaults(faults);
    const DfuOperationContext end = Run(OPERATION_UPGRADE, MakeImage(1, {{0, Pattern(20000, 1)}}));
    EXPECT_EQ(end.errorCode, STDFUPRT_ERROR_DFU);
    // Data blocks are numbered from 2. At 2048 bytes each, blocks 2 to 5 carry the first 8192
    // bytes, so block 6 is the one that stalls, and 8192 * 100 / 20000 gives 40 percent in whole
    // numbers. The failed block does not count.
    EXPECT_EQ(end.currentBlock, 6u);
    EXPECT_EQ(end.currentLength, 2048u);
    EXPECT_EQ(end.percent, 8192 * 100 / 20000);
}

// Busy is measured by time: a device that stays busy is given up when its
// step's limit has passed (a Set Address's here), one that asks for more
// than the limit at once without waiting for it.
TEST_F(ProtocolTest, ADeviceBusyForeverEndsInARetryError) {
    Velmar210Faults faults;
    // Enough busy answers that the time limit, not the device, ends the wait.
    faults.extraBusyPolls = 1'000'000;
    device_->SetFaults(faults);
    device_->SetPollTimeouts(2, 2);
    const auto limit = DfuTolerances::Current().commandLimit;
    const DfuOperationContext end = Run(OPERATION_UPGRADE, MakeImage(1, {{0, Pattern(64, 1)}}));
    EXPECT_EQ(end.errorCode, STDFUPRT_ERROR_RETRY);
    EXPECT_EQ(end.lastStatus.bState, static_cast<std::uint8_t>(DfuState::DnBusy));
    EXPECT_NE(end.errorText.find("setting the address pointer to 0x00000000: device still busy "
                                 "after "),
              std::string::npos)
        << end.errorText;
    EXPECT_NE(end.errorText.find("at most " + std::to_string(limit.count()) + " ms"),
              std::string::npos)
        << end.errorText;
    EXPECT_LE(Now(), limit);
    // With polls 2 ms apart the operation must use nearly all of its time: the clock has to stop
    // within the last 10 ms before the limit, but not past it.
    EXPECT_GT(Now(), limit - std::chrono::milliseconds(10));

    device_->Unplug();  // plugged in again: no longer stuck from the run above
    device_->Plug();
    // A single wait of 25000 ms is already more than the limit, so the operation has to give up
    // after 0 ms, without waiting at all.
    device_->SetPollTimeouts(25'000, 25'000);
    // Drops the waits of the first run, so that the check below speaks for the second alone.
    waits_.clear();
    const DfuOperationContext slow = Run(OPERATION_UPGRADE, MakeImage(1, {{0, Pattern(64, 1)}}));
    EXPECT_EQ(slow.errorCode, STDFUPRT_ERROR_RETRY);
    EXPECT_NE(slow.errorText.find("device still busy after 0 ms (asks for 25000 ms more"),
              std::string::npos)
        << slow.errorText;
    EXPECT_TRUE(waits_.empty());
}

TEST_F(ProtocolTest, FirmwareWithoutTheEraseCommandIsReportedAsUnsupported) {
    Velmar210Config config;
    config.commands = {kDfuseGetCommands, kDfuseSetAddress};
    auto limited = std::make_shared<Velmar210Device>(config);
    EmulatedUsbBackend backend;
    path_ = backend.Add(limited);
    // Declared after backend, so it is destroyed first, while the backend it points to still
    // exists.
    const test::ScopedPort<SetUsbBackend> limitedPort(&backend);
    const DfuOperationContext end = Run(OPERATION_ERASE, MakeImage(1, {{0, Pattern(64, 1)}}));
    EXPECT_EQ(end.errorCode, STDFUPRT_ERROR_UNSUPPORTED) << end.errorText;
    EXPECT_EQ(limited->Stats().pageErases, 0u);
}

TEST_F(ProtocolTest, ADeviceGoneBeforeTheStartFailsWhileOpening) {
    device_->Unplug();
    const DfuOperationContext end = Run(OPERATION_UPLOAD, MakeImage(1, {{0, Bytes(16)}}));
    EXPECT_EQ(end.errorCode, STDFUPRT_ERROR_UNEXPECTED);
    EXPECT_EQ(end.currentRequest, 0x0A000000u);
}

TEST_F(ProtocolTest, AnOperationThatRunsAgainAfterAFailureRecoversTheDevice) {
    Velmar210Faults faults;
    faults.writeErrorAt = 0;
    device_->SetFaults(faults);
    const DfuHandle image = MakeImage(1, {{0, Pattern(4096, 1)}});
    ASSERT_EQ(Run(OPERATION_UPGRADE, image).errorCode, STDFUPRT_ERROR_DFU);
    // The failed run leaves the device in its error state, so the second run can only succeed if
    // it clears that state itself.
    EXPECT_EQ(device_->State(), DfuState::Error);
    device_->SetFaults({});
    EXPECT_EQ(Run(OPERATION_UPGRADE, image).errorCode, STDFU_NOERROR);
}

// A sleeper that blocks until the operation is stopped: a device that asks for
// long waits, without any real waiting in the test.
class BlockingWaits {
public:
    BlockingWaits() {
        SetDfuPollSleeper([this](std::chrono::milliseconds, std::stop_token stop) {
            // A promise can be set only once, so one object serves a single wait; a second call
            // would throw.
            entered_.set_value();
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is never true and nobody notifies cv, so a stop request is what ends
            // this wait. That is also why a local mutex and condition variable are enough.
            cv.wait(lock, stop, [] { return false; });
            return false;
        });
    }
    // To be called once per object, as a promise hands out its future a single time.
    void WaitEntered() { entered_.get_future().wait(); }

private:
    std::promise<void> entered_;
};

TEST_F(ProtocolTest, StopEndsAWaitingOperationAndIsSafeTwice) {
    device_->SetPollTimeouts(1000, 1000);
    // Must be in place before the launch, as the running operation calls the sleeper. The callback
    // holds this object's address, so the sleeper is replaced below before waits goes out of
    // scope.
    BlockingWaits waits;
    const DfuOperationContext context =
        ContextFor(OPERATION_UPGRADE, MakeImage(1, {{0, Pattern(64 * 1024, 2)}}));
    DfuHandle handle = 0;
    ASSERT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFU_NOERROR);
    // Without this the stop could come before the operation has reached a wait, and the test would
    // not cover that case.
    waits.WaitEntered();

    // A second operation on the same device is refused while this one runs.
    DfuHandle second = 0;
    EXPECT_EQ(STDFUPRT_LaunchOperation(&context, &second), STDFUPRT_ERROR_ALREADY_RUNNING);

    DfuOperationContext end;
    ASSERT_EQ(STDFUPRT_StopOperation(handle, &end), STDFU_NOERROR);
    // Being stopped is not an error: the context carries no error code, only a percentage below
    // 100. The stop also ends the handle, so a second stop gets a parameter error.
    EXPECT_EQ(end.errorCode, STDFU_NOERROR);
    EXPECT_LT(end.percent, 100);
    EXPECT_EQ(STDFUPRT_StopOperation(handle, &end), STDFUPRT_ERROR_BAD_PARAMETER);
    // The device is usable again.
    SetDfuPollSleeper({});
    device_->SetPollTimeouts(0, 0);
    EXPECT_EQ(Run(OPERATION_UPGRADE, MakeImage(1, {{0x100000, Pattern(100, 1)}})).errorCode,
              STDFU_NOERROR);
}

TEST_F(ProtocolTest, StopIsSafeAtAnyMomentFromAnyThread) {
    const DfuHandle image = MakeImage(1, {{0, Pattern(32 * 1024, 4)}});
    for (int i = 0; i < 40; ++i) {
        const DfuOperationContext context = ContextFor(OPERATION_UPGRADE, image);
        DfuHandle handle = 0;
        ASSERT_EQ(STDFUPRT_LaunchOperation(&context, &handle), STDFU_NOERROR);
        // Two threads race to stop it; exactly one succeeds.
        DfuResult a = 0, b = 0;
        std::thread other([&] { a = STDFUPRT_StopOperation(handle, nullptr); });
        DfuOperationContext polled;
        // The result is not checked, because the other thread may already have stopped the
        // operation and ended the handle.
        STDFUPRT_GetOperationStatus(handle, &polled);
        b = STDFUPRT_StopOperation(handle, nullptr);
        // After the join, a can be read without a data race. The winning stop has then returned
        // whichever thread made it, so the next launch does not find the operation still running.
        other.join();
        EXPECT_EQ((a == STDFU_NOERROR) + (b == STDFU_NOERROR), 1);
    }
    // Whatever state the stops left the device in, the next operation starts clean.
    EXPECT_EQ(Run(OPERATION_UPGRADE, Filtered(image, OPERATION_UPGRADE)).errorCode, STDFU_NOERROR);
}

}  // namespace
}  // namespace velmar::testing

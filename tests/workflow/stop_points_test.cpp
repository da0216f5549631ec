// Where an update can be stopped, and what the device holds afterwards: nothing
// changed before the first erase; from then on an erased date block, never a
// date over an unfinished package. Also the order of the programming steps and
// the read-back that catches a device storing wrong bytes.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "devicelink/operation_port.h"
#include "whole_update_fixture.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kIncomplete =
    "The Velmar210 now holds an incomplete database and must be updated again.";
const Bytes kNewDate = {'0', '7', '.', '0', '3', '.', '1', '5', '\r', '\n'};

// The protocol library, watched: every launch in order (operation and the first
// address of its image), launches made after a stop was asked for, and a hook
// on the worker's mapping requests.
class WatchedOperations : public ForwardingOperationPort {
public:
    DfuResult CreateMapping(std::string_view path, DfuMapping** mapping,
                            std::uint32_t* count) override {
        if (onMapping)
            onMapping(++mappings_);
        return ForwardingOperationPort::CreateMapping(path, mapping, count);
    }
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override {
        const DfuResult result = ForwardingOperationPort::Stop(operation, context);
        // The second upgrade writes the date (the first one is the package's). A stop that comes as
        // it ends, before the worker learns of it: the events are closed as RequestStop does (the
        // poll that ends the operation holds the lock).
        if (stopAtDateEnd && context && context->operation == OPERATION_UPGRADE &&
            context->allWritten && Count(OPERATION_UPGRADE) == 2) {
            g_stepEvent.Close();
            g_identityEvent.Close();
        }
        return result;
    }
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        {
            std::lock_guard lock(mutex_);
            DfuImageElement first;
            std::uint32_t address = 0xFFFFFFFF;
            if (STDFUFILES_GetImageElement(context->image, 0, &first) == STDFU_NOERROR)
                address = first.address;
            launches_.push_back({context->operation, address});
            if (StopRequested())
                ++launchesAfterStop_;
        }
        if (onLaunch)
            onLaunch(context->operation, LastAddress());
        return ForwardingOperationPort::Launch(context, operation);
    }

    struct Launched {
        std::uint32_t operation;
        std::uint32_t firstAddress;
    };
    std::vector<Launched> Launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    unsigned Count(std::uint32_t operation) const {
        unsigned n = 0;
        for (const Launched& launch : Launches())
            n += launch.operation == operation ? 1 : 0;
        return n;
    }
    std::uint32_t LastAddress() const {
        std::lock_guard lock(mutex_);
        return launches_.back().firstAddress;
    }
    unsigned LaunchesAfterStop() const {
        std::lock_guard lock(mutex_);
        return launchesAfterStop_;
    }

    std::function<void(unsigned call)> onMapping;  // on the worker's thread
    // At each launch, with its operation and first address; on the launching thread.
    std::function<void(std::uint32_t operation, std::uint32_t address)> onLaunch;
    bool stopAtDateEnd = false;  // set before the worker starts

private:
    mutable std::mutex mutex_;
    std::vector<Launched> launches_;
    unsigned launchesAfterStop_ = 0;
    unsigned mappings_ = 0;
};

class StopPoints : public WholeUpdate {
protected:
    void SetUp() override {
        WholeUpdate::SetUp();
        watched_ = std::make_unique<WatchedOperations>();
        watchedPort_.emplace(watched_.get());
    }
    void TearDown() override {
        WholeUpdate::TearDown();
        watchedPort_.reset();
        watched_.reset();
    }
    // Made again for each case of a table, so that its counts start at zero.
    std::unique_ptr<WatchedOperations> watched_;
    std::optional<test::ScopedPort<SetOperationPort>> watchedPort_;
};

TEST_F(StopPoints, AStopBeforeTheEraseChangesNothingAndAfterItLeavesAnErasedDateBlock) {
    enum class Via { Repaint, Mapping, Launches, DateConfirmed };
    // What the device holds afterwards.
    // RacesTheErase: the stop comes as the erase starts, before or after its
    // first request reached the device.
    enum class Left { AsBefore, Incomplete, RacesTheErase, NewDate };
    struct Case {
        const char* name;
        Via via;
        std::string status;       // Repaint: stop at this repaint ...
        unsigned occurrence;      // ... when it comes for the n-th time; Mapping: n-th request
        std::uint32_t operation;  // Launches: stop once this operation ...
        unsigned launched;        // ... was launched this many times
        Left left;
    };
    const std::vector<Case> cases = {
        {"before decryption", Via::Repaint, "Please Wait....", 1, 0, 0, Left::AsBefore},
        {"before packaging", Via::Repaint, "Please Wait....", 2, 0, 0, Left::AsBefore},
        {"before the first erase", Via::Mapping, "", 2, 0, 0, Left::AsBefore},
        {"while the date block is erased", Via::Launches, "", 0, OPERATION_ERASE, 1,
         Left::RacesTheErase},
        {"while the package is erased", Via::Launches, "", 0, OPERATION_ERASE, 2, Left::Incomplete},
        {"while the package is written", Via::Launches, "", 0, OPERATION_UPGRADE, 1,
         Left::Incomplete},
        {"while the package is read back", Via::Launches, "", 0, OPERATION_UPLOAD, 2,
         Left::Incomplete},
        // The device is complete: nothing may say that it must be updated again.
        {"once the date was written", Via::DateConfirmed, "", 0, 0, 0, Left::NewDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // An old update's date, to tell "as before" from "erased".
        Device().StoreMemory(1, kDateAddress, Bytes{'0', '1', '.', '0', '1', '.', '1', '4'});
        const Bytes before = Memory(0, 0x400000);
        const Bytes identity = Memory(kIdentityAddress, 20);
        if (c.via == Via::Repaint) {
            repaintAction_ = [this, &c, seen = 0u](const std::string& status) mutable {
                if (status == c.status && ++seen == c.occurrence) {
                    RequestStop();
                    view_->Wake();
                }
            };
        } else if (c.via == Via::DateConfirmed) {
            watched_->stopAtDateEnd = true;
        } else if (c.via == Via::Mapping) {
            watched_->onMapping = [this, &c](unsigned call) {
                if (call == c.occurrence) {
                    RequestStop();
                    view_->Wake();
                }
            };
        }
        StartWorker();
        view_->RunUntil(
            [&] {
                if (c.via == Via::Launches && !StopRequested() &&
                    watched_->Count(c.operation) >= c.launched)
                    RequestStop();
                return StopRequested() || g_updateCounts.Finished() > finishedBefore_;
            },
            std::chrono::hours(1));
        // A few more ticks: whatever the stop left running gets its chance to go on.
        view_->RunUntil([] { return false; }, view_->Now() + std::chrono::seconds(2),
                        std::chrono::milliseconds(200));
        Close();

        EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_);
        EXPECT_EQ(watched_->LaunchesAfterStop(), 0u);
        EXPECT_EQ(Memory(kIdentityAddress, 20), identity);
        if (c.left == Left::AsBefore) {
            EXPECT_EQ(watched_->Count(OPERATION_ERASE), 0u);
            EXPECT_TRUE(Memory(0, 0x400000) == before)
                << "the device was changed; launches: " << watched_->Launches().size();
        } else if (c.left == Left::Incomplete) {
            EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));
            EXPECT_EQ(g_gpsl.m_failureCause.Get(), kIncomplete);
        } else if (c.left == Left::RacesTheErase) {
            // Whichever way the race went, the message says what the device holds.
            const bool changed = !(Memory(0, 0x400000) == before);
            EXPECT_EQ(g_gpsl.m_failureCause.Get() == kIncomplete, changed);
            if (changed) {
                EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));
            }
        } else {
            EXPECT_EQ(Memory(kDateAddress, 10), kNewDate);
        }
        if (c.left == Left::AsBefore || c.left == Left::NewDate) {
            EXPECT_NE(g_gpsl.m_failureCause.Get(), kIncomplete);
            EXPECT_FALSE(view_->SawStatus("Update Failed.\n" + std::string(kIncomplete)));
            EXPECT_EQ(g_deviceIncomplete.load(), 0u);
        }
        EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
    }
}

TEST_F(StopPoints, TheDateSectorIsErasedFirstAndTheDateWrittenLast) {
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(view_->Statuses().back(), "Download complete.");
    const std::vector<WatchedOperations::Launched> launches = watched_->Launches();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const auto& launch : launches)
        seen.emplace_back(launch.operation, launch.firstAddress);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {OPERATION_UPLOAD, kIdentityAddress},  // identity
        {OPERATION_ERASE, kDateAddress},       // the date block cleared: an erase alone
        {OPERATION_ERASE, 0},                  // the package
        {OPERATION_UPGRADE, 0},
        {OPERATION_UPLOAD, 0},              // read back
        {OPERATION_UPGRADE, kDateAddress},  // the date, into the sector erased first
    };
    EXPECT_EQ(seen, expected);
    // Each sector once: the package's 4 KiB sectors and the date's.
    const std::uint64_t packageSectors = (LastPackage().size() + 4095) / 4096;
    EXPECT_EQ(Device().Stats().pageErases, packageSectors + 1);
    EXPECT_EQ(Memory(kDateAddress, 10),
              Bytes({'0', '7', '.', '0', '3', '.', '1', '5', '\r', '\n'}));
    EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(LastPackage().size())), LastPackage());
}

TEST_F(StopPoints, ADeviceThatStoresWrongBytesFailsVerificationAndGetsNoDate) {
    Velmar210Faults faults;
    faults.corruptReadAt = 0x83;  // inside the 260-byte package
    Device().SetFaults(faults);
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_);
    EXPECT_EQ(g_gpsl.m_failureCause.Get(), kIncomplete);
    EXPECT_EQ(bar_.Snapshot().text, "Verification failed at 0x00000083");
    EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));
    EXPECT_EQ(watched_->Count(OPERATION_UPGRADE), 1u);  // the package only
    EXPECT_EQ(view_->Statuses().back(), "Update Failed.\n" + std::string(kIncomplete));
}

// A request that changes the memory and that the device refuses changes
// nothing: the update fails without calling the device incomplete, and the
// memory is as before. Refused after the date block was erased, it is.
TEST_F(StopPoints, ARefusedChangeCallsTheDeviceIncompleteOnlyWhenSomethingChanged) {
    struct Case {
        const char* name;
        std::uint32_t dnloadsBefore;  // DNLOAD requests that pass before the stall
        bool incomplete;
    };
    // The identity read sets the address pointer twice (identity and date
    // block); the third DNLOAD is the erase of the date block's sector, the
    // fourth sets the address for the cleared date.
    const std::vector<Case> cases = {
        {"the first erase", 2, false},
        {"the request after the first erase", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Device().StoreMemory(1, kDateAddress, Bytes{'0', '1', '.', '0', '1', '.', '1', '4'});
        const Bytes before = Memory(0, 0x400000);
        Velmar210Faults faults;
        faults.stallRequest = 1;  // DNLOAD
        faults.stallAfter = c.dnloadsBefore;
        Device().SetFaults(faults);
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_);
        EXPECT_FALSE(boxes_.Boxes().empty());  // the status report of the stall
        if (c.incomplete) {
            EXPECT_EQ(view_->Statuses().back(), "Update Failed.\n" + std::string(kIncomplete));
            EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));
        } else {
            EXPECT_EQ(view_->Statuses().back(), "Update Failed.");
            EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
        }
    }
}

// A failure while the date is written: what the device holds, read back from
// its date block, decides the message, the counts and the log. A stall of one
// of the last status requests of the date's write comes after the device has
// stored the date: the update is complete, not "must be updated again".
TEST_F(StopPoints, AFailureWhileTheDateIsWrittenFollowsWhatTheDeviceHolds) {
    bool stalledButComplete = false;
    bool stalledIncomplete = false;
    for (std::uint32_t passing = 0; passing < 8; ++passing) {
        SCOPED_TRACE(passing);
        TearDown();
        SetUp();
        watched_->onLaunch = [this, passing](std::uint32_t operation, std::uint32_t address) {
            if (operation == OPERATION_UPGRADE && address == kDateAddress) {
                Velmar210Faults faults;
                faults.stallRequest = 3;  // GETSTATUS
                faults.stallAfter = passing;
                Device().SetFaults(faults);
            }
        };
        const unsigned failedBefore = g_updateCounts.failed.load();
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        const bool dated = Memory(kDateAddress, 10) == kNewDate;
        const bool stalled = !boxes_.Boxes().empty();
        if (dated) {
            // Only a completed update shows the package it wrote.
            ASSERT_FALSE(LastPackage().empty());
            EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(LastPackage().size())), LastPackage());
            EXPECT_EQ(view_->Statuses().back(), "Download complete.");
            EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
            EXPECT_EQ(g_updateCounts.failed.load(), failedBefore);
            EXPECT_EQ(bar_.Snapshot().text, "Upgrade successful !");
            stalledButComplete = stalledButComplete || stalled;
        } else {
            EXPECT_EQ(view_->Statuses().back(), "Update Failed.\n" + std::string(kIncomplete));
            EXPECT_EQ(g_updateCounts.failed.load(), failedBefore + 1);
            EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));
            stalledIncomplete = true;
        }
    }
    EXPECT_TRUE(stalledButComplete);
    EXPECT_TRUE(stalledIncomplete);
}

}  // namespace
}  // namespace velmar::testing

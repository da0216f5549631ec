// Arrivals on virtual time, each ending with a result that is true to what the
// device holds: a device another program holds for a moment, or too long;
// the date block's erase that fails and changes nothing; the device that
// leaves while the date is read back after a failure; two devices back at
// once; a device swapped during its identity read.
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "devicelink/gpsl.h"
#include "platform/usb/usb_backend.h"
#include "whole_update_fixture.h"
#include "workflow/device_results.h"
#include "workflow/update_log.h"

namespace velmar::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGetStatus = 3;

// Requests through an opened device, counted.
class CountingDevice : public UsbDevice {
public:
    CountingDevice(std::unique_ptr<UsbDevice> inner, std::atomic<unsigned>& statusRequests)
        : inner_(std::move(inner)), statusRequests_(statusRequests) {}
    const DfuInterfaceInfo& Info() const override { return inner_->Info(); }
    bool Departed() const override { return inner_->Departed(); }
    UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* received,
                       UsbTimeout timeout) override {
        if (setup.bRequest == kGetStatus)
            ++statusRequests_;
        return inner_->ControlIn(setup, data, received, timeout);
    }
    UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                        UsbTimeout timeout) override {
        return inner_->ControlOut(setup, data, timeout);
    }
    UsbError SetAltSetting(std::uint8_t alternate) override {
        return inner_->SetAltSetting(alternate);
    }

private:
    std::unique_ptr<UsbDevice> inner_;
    std::atomic<unsigned>& statusRequests_;
};

// The emulated bus as another program on the desk sees it: while `busyOpens`
// is above 0 each claim is refused as busy (and counts it down); the status
// requests of every claimed device are counted.
class DeskBackend : public UsbBackend {
public:
    explicit DeskBackend(UsbBackend& inner) : inner_(inner) {}
    std::vector<DfuInterfaceInfo> Enumerate() override { return inner_.Enumerate(); }
    UsbError Open(std::string_view path, std::unique_ptr<UsbDevice>* device) override {
        if (busyOpens.load() > 0) {
            --busyOpens;
            ++refused;
            return UsbError::Busy;
        }
        std::unique_ptr<UsbDevice> opened;
        const UsbError error = inner_.Open(path, &opened);
        if (error == UsbError::None)
            *device = std::make_unique<CountingDevice>(std::move(opened), statusRequests);
        return error;
    }

    std::atomic<unsigned> busyOpens{0};
    std::atomic<unsigned> refused{0};
    std::atomic<unsigned> statusRequests{0};

private:
    UsbBackend& inner_;
};

std::string LogText() {
    std::ifstream in(UpdateLogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Arrivals : public WholeUpdate {
protected:
    void SetUp() override {
        WholeUpdate::SetUp();
        desk_ = std::make_unique<DeskBackend>(CurrentUsbBackend());
        previous_ = SetUsbBackend(desk_.get());
        logBefore_ = LogText().size();
    }
    void TearDown() override {
        Close();
        SetUsbBackend(previous_);
        desk_.reset();
        WholeUpdate::TearDown();
    }
    // The update log's lines written since the test began.
    std::string NewLogLines() const { return LogText().substr(logBefore_); }
    // A complete update of the device first: it then holds a database.
    void UpdateOnce() {
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        Close();
        finishedBefore_ = g_updateCounts.Finished();
        completedBefore_ = g_updateCounts.completed.load();
        Device().Unplug();
        Device().Plug();
    }

    std::unique_ptr<DeskBackend> desk_;
    UsbBackend* previous_ = nullptr;
    std::size_t logBefore_ = 0;
};

// Another program holds the device as it arrives: for a moment, the claim is
// tried again (the status says why) and the update completes; for longer
// than the wait, the plug-in ends without its update, its serial named, and
// the device is not touched.
TEST_F(Arrivals, ADeviceHeldByAnotherProgramIsWaitedForThenLeftAlone) {
    const struct {
        const char* what;
        unsigned busyOpens;
        bool completes;
    } rows[] = {
        {"for a moment", 4, true},
        {"for longer than the wait", 1000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        const Bytes before = Memory(0, 0x400000);
        desk_->busyOpens = row.busyOpens;
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        const std::chrono::milliseconds took = view_->Now();
        EXPECT_TRUE(view_->SawStatus(
            "Another program is using the Velmar210. Waiting for it to let go..."));
        EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + (row.completes ? 1 : 0));
        const std::string log = NewLogLines();
        EXPECT_NE(log.find("serial=\"12345678\""), std::string::npos) << log;
        if (row.completes) {
            EXPECT_EQ(desk_->refused.load(), row.busyOpens);
            EXPECT_EQ(view_->Statuses().back(), "Download complete.");
            EXPECT_TRUE(HeldByAnother().empty());
            EXPECT_NE(log.find("result=complete"), std::string::npos) << log;
        } else {
            // The wait grows and is bounded: at least 15 s, on virtual time.
            EXPECT_GE(took, std::chrono::seconds(15));
            EXPECT_LT(desk_->refused.load(), 30u);
            EXPECT_EQ(HeldByAnother(), std::vector<std::string>{"12345678"});
            EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
            EXPECT_EQ(g_gpsl.m_failureCause.Code(), FailureCode::Busy);
            EXPECT_TRUE(g_gpsl.m_arrivals.EndedWithoutUpdate(
                KeyOf(g_gpsl.m_devicePath, g_gpsl.m_deviceArrival)));
            EXPECT_NE(log.find("result=failed"), std::string::npos) << log;
            EXPECT_NE(log.find("another program"), std::string::npos) << log;
            EXPECT_NE(LastDeviceResult().text.find("Velmar210 12345678"), std::string::npos)
                << LastDeviceResult().text;
        }
        EXPECT_TRUE(LeftoverFiles().empty());
    }
}

// The date block's erase fails (errERASE) on a device that holds a database:
// nothing was changed, and the status says so rather than "incomplete".
TEST_F(Arrivals, AFailedDateEraseThatChangedNothingSaysTheDeviceStillHoldsItsDatabase) {
    UpdateOnce();
    const Bytes before = Memory(0, 0x400000);
    Velmar210Faults faults;
    faults.eraseErrorAt = kDateAddress;
    Device().SetFaults(faults);
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_);
    EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
    EXPECT_EQ(g_gpsl.m_status.Get(),
              "Update Failed.\nThe Velmar210 was not changed: it still holds the database it had.");
    EXPECT_FALSE(
        view_->SawStatus("Update Failed.\nThe Velmar210 now holds an incomplete database and must "
                         "be updated again."));
    const std::string log = NewLogLines();
    EXPECT_NE(log.find("still holds the database it had"), std::string::npos) << log;
}

// The date's block is written but its status request stalls, and the device
// leaves while the date is read back: it is waited for as for any replug,
// read back when it returns, and the update is complete, as its memory is.
TEST_F(Arrivals, TheDeviceThatLeavesDuringTheReadBackOfTheDateIsWaitedForAndReadBack) {
    // How many status requests and data bytes an undisturbed update takes.
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    const unsigned statusRequests = desk_->statusRequests.load();
    const std::uint64_t packageSize = LastPackage().size();
    TearDown();
    SetUp();
    Velmar210Faults faults;
    faults.stallRequest = kGetStatus;
    faults.stallAfter = statusRequests - 1;                // the date block's last one
    faults.unplugAtByte = 20 + 10 + 2 * packageSize + 10;  // once the date is written
    Device().SetFaults(faults);
    StartWorker();
    ASSERT_TRUE(RunUpdates(1, [&] {
        if (!Device().IsPlugged() && view_->SawStatus("the Velmar210 connect .."))
            Device().Plug();
    }));
    EXPECT_TRUE(view_->SawStatus("the Velmar210 connect ..")) << "the device did not leave";
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    EXPECT_EQ(view_->Statuses().back(), "Download complete.");
    EXPECT_FALSE(
        view_->SawStatus("Update Failed.\nThe Velmar210 now holds an incomplete database and must "
                         "be updated again."));
    EXPECT_EQ(Memory(kDateAddress, 10),
              Bytes({'0', '7', '.', '0', '3', '.', '1', '5', '\r', '\n'}));
    const std::string log = NewLogLines();
    EXPECT_NE(log.find("result=complete"), std::string::npos) << log;
}

// Two devices come back together (a hub that lost power) while the second is
// programmed: every arrival that came back is looked at, the one being updated
// completes, and the other has an update of its own.
TEST_F(Arrivals, TwoDevicesBackTogetherEachCompleteTheOneBeingUpdatedFirst) {
    Velmar210Config second;
    second.serial = "12345679";
    Velmar210Device& other = emulation_->AddDevice(second);
    Velmar210Faults faults;
    faults.unplugAtByte = 20 + 10 + 16;  // the second leaves inside its package's first block
    other.SetFaults(faults);
    bool bothGone = false;
    StartWorker();
    // The first, the second (back after the hub), then the first again: as
    // it was plugged in again, a new arrival with an update of its own.
    ASSERT_TRUE(RunUpdates(3, [&] {
        if (!other.IsPlugged() && !bothGone) {
            Device().Unplug();  // the hub takes the first one with it
            bothGone = true;
        }
        if (bothGone && !other.IsPlugged() && view_->SawStatus("the Velmar210 connect ..")) {
            // Back together, the first one first in the bus's order.
            Device().Plug();
            other.Plug();
        }
    }));
    EXPECT_TRUE(bothGone);
    EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Boxes().front().text;
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 3);
    EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_ + 3);
    const Bytes date{'0', '7', '.', '0', '3', '.', '1', '5', '\r', '\n'};
    EXPECT_EQ(Memory(kDateAddress, 10), date);
    EXPECT_EQ(other.ReadMemory(1, kDateAddress, 10), date);
    const std::string log = NewLogLines();
    EXPECT_EQ(log.find("result=failed"), std::string::npos) << log;
    const std::size_t first = log.find("serial=\"12345678\"");
    const std::size_t back = log.find("serial=\"12345679\"");
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_LT(first, back) << log;
    EXPECT_NE(log.find("reconnects=1 result=complete", back), std::string::npos) << log;
    EXPECT_NE(log.find("serial=\"12345678\"", back), std::string::npos) << log;
}

// A device that leaves during its identity read and another Velmar210 that
// comes back in its place: the first arrival ends with its own result and
// log line, and the other one has an update of its own.
TEST_F(Arrivals, ADeviceSwappedDuringItsIdentityReadEndsWithALineOfItsOwn) {
    Velmar210Faults faults;
    faults.unplugAtByte = 0;  // during the identity read
    Device().SetFaults(faults);
    Velmar210Config second;
    second.serial = "87654321";
    Velmar210Device* other = nullptr;
    StartWorker();
    ASSERT_TRUE(RunUpdates(2, [&] {
        if (!other && !Device().IsPlugged() && view_->SawStatus("the Velmar210 connect .."))
            other = &emulation_->AddDevice(second);
    }));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    EXPECT_EQ(g_gpsl.m_serial, "87654321");
    // One line each: the first arrival's, with its wait, then the other's own.
    const std::string log = NewLogLines();
    const std::size_t first = log.find("serial=\"12345678\"");
    const std::size_t own = log.find("serial=\"87654321\"");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(own, std::string::npos) << log;
    EXPECT_LT(first, own) << log;
    EXPECT_NE(log.find("reconnects=1 result=failed"), std::string::npos) << log;
    EXPECT_NE(log.find("result=complete", own), std::string::npos) << log;
    EXPECT_EQ(log.find("reconnects=", own), std::string::npos) << log;
}

}  // namespace
}  // namespace velmar::testing

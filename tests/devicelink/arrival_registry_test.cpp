// The registry of arrivals: which interface is ready for its update, which
// arrival waits, which came back after the device being updated left, and
// which ended with or without its update. Its decisions as tables.
#include "devicelink/arrival_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicelink/device_qualification.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/emulated/velmar210_device.h"

namespace velmar {
namespace {

// A present Velmar210 as discovery lists it, read completely.
DfuInterfaceInfo Velmar210At(const std::string& path, std::uint64_t arrival) {
    // The device is described directly, without being plugged into a backend, so the path and the
    // arrival number are whatever the test asks for.
    Velmar210Device device{Velmar210Config{}};
    std::optional<DfuInterfaceInfo> info = DescribeEmulatedDevice(device, 1, path);
    EXPECT_TRUE(info.has_value());
    // The arrival number is one half of the key an interface is filed under; the path is the other
    // half.
    info->arrival = arrival;
    return *info;
}

// The states one interface can be listed in. Ready and NoDescription may be updated, Slow counts
// as still being identified, and the others are refused.
enum class Kind { Ready, NoDescription, Slow, NoAccess, Busy, Foreign };

// Begins with a ready device and changes only what the kind calls for, so a table row passes or
// fails for that one cause. Slow and NoAccess replace the given arrival number with 0.
DfuInterfaceInfo Interface(Kind kind, const std::string& path, std::uint64_t arrival) {
    DfuInterfaceInfo info = Velmar210At(path, arrival);
    switch (kind) {
        case Kind::Ready:
            break;
        case Kind::NoDescription:
            info.description.reset();
            break;
        case Kind::Slow:  // its strings still being read
            info.arrival = 0;
            info.openFailure = UsbError::Timeout;
            info.openError = UsbErrorText(UsbError::Timeout);
            info.alternates.clear();
            break;
        case Kind::NoAccess:
            info.arrival = 0;
            info.openFailure = UsbError::Access;
            info.openError = UsbErrorText(UsbError::Access);
            info.alternates.clear();
            break;
        // Keeps its arrival number and its alternates, so the refusal rests on the open failure
        // alone.
        case Kind::Busy:
            info.openFailure = UsbError::Busy;
            info.openError = UsbErrorText(UsbError::Busy);
            break;
        case Kind::Foreign:
            // This layout starts at 0x08000000 and so has no sector at 0x00000000, where the
            // package area begins. Alternate 0 stays as it was.
            for (DfuAltSetting& alternate : info.alternates)
                if (alternate.alternate == 1)
                    alternate.name = "@Other Flash /0x08000000/512*002Kg";
            break;
    }
    return info;
}

TEST(ArrivalRegistry, TheOneTestOfReadinessDecidesEveryQuestion) {
    const struct {
        Kind kind;
        bool ready;
        bool beingIdentified;
    } rows[] = {
        {Kind::Ready, true, false}, {Kind::NoDescription, true, false},
        {Kind::Slow, false, true},  {Kind::NoAccess, false, false},
        {Kind::Busy, false, false}, {Kind::Foreign, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        // A list of one makes each count below either 0 or 1, matching the row's answer.
        const std::vector<DfuInterfaceInfo> present = {Interface(row.kind, "usb:1", 7)};
        EXPECT_EQ(ReadyForUpdate(present[0]), row.ready);
        EXPECT_EQ(BeingIdentified(present[0]), row.beingIdentified);
        // Chosen, waiting and returned: each asks the same test.
        EXPECT_EQ(ChooseVelmar210(present).ready, row.ready);
        ArrivalRegistry registry;
        // The key names an interface that is not in the list, so nothing is left out of the count
        // on its account.
        EXPECT_EQ(registry.Waiting(present, KeyOf("usb:9", 1)), row.ready ? 1u : 0u);
        EXPECT_EQ(ArrivalRegistry::Returned(present, {}).size(), row.ready ? 1u : 0u);
        EXPECT_EQ(ArrivalRegistry::ReturnBeingIdentified(present, {}), row.beingIdentified);
    }
}

TEST(ArrivalRegistry, EachArrivalIsTakenOnceWhicheverWayItEnded) {
    ArrivalRegistry registry;
    const DfuInterfaceInfo first = Interface(Kind::Ready, "usb:1", 1);
    const DfuInterfaceInfo second = Interface(Kind::Ready, "usb:2", 2);
    // Same path as the first but arrival 3 instead of 1, so its key differs and an end recorded
    // for the first does not cover it.
    const DfuInterfaceInfo firstAgain = Interface(Kind::Ready, "usb:1", 3);  // plugged in again
    const std::vector<DfuInterfaceInfo> present = {first, second};

    const struct {
        const char* what;
        std::vector<std::pair<DfuInterfaceInfo, ArrivalEnd>> ended;
        std::vector<DfuInterfaceInfo> seen;
        std::size_t notEnded;
        // Leaves out the ended arrivals and the key of the first, which is usb:1 with arrival 1.
        // With nothing ended that gives 2 - 1 = 1. In the last row the listed usb:1 is arrival 3,
        // so nothing is left out and both count.
        unsigned waitingBesidesFirst;
    } rows[] = {
        {"nothing ended", {}, present, 2, 1},
        {"the first updated", {{first, ArrivalEnd::Updated}}, present, 1, 1},
        {"the first held by another program", {{first, ArrivalEnd::NotUpdated}}, present, 1, 1},
        {"both ended",
         {{first, ArrivalEnd::Updated}, {second, ArrivalEnd::NotUpdated}},
         present,
         0,
         0},
        {"the first plugged in again is a new arrival",
         {{first, ArrivalEnd::Updated}},
         {firstAgain, second},
         2,
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh registry for each row, since an end once recorded would carry over into the rows
        // after it.
        ArrivalRegistry r;
        for (const auto& [info, end] : row.ended)
            r.End(KeyOf(info), end);
        EXPECT_EQ(r.NotEnded(row.seen).size(), row.notEnded);
        EXPECT_EQ(r.Waiting(row.seen, KeyOf(first)), row.waitingBesidesFirst);
        for (const auto& [info, end] : row.ended)
            EXPECT_EQ(r.EndedWithoutUpdate(KeyOf(info)), end == ArrivalEnd::NotUpdated);
    }
    // A key is upper-cased as discovery stores device paths.
    registry.End(KeyOf("USB:1", 1));
    // The first interface was listed as "usb:1", so this holds only if both spellings lead to the
    // same key.
    EXPECT_TRUE(registry.Ended(first));
}

TEST(ArrivalRegistry, EveryArrivalThatCameBackIsReturnedNotOnlyTheFirst) {
    const DfuInterfaceInfo held = Interface(Kind::Ready, "usb:1", 1);
    const DfuInterfaceInfo waiting = Interface(Kind::Ready, "usb:2", 2);
    // The keys known before the departure. An arrival counts as returned when it is ready and its
    // key is not among these. The path alone proves nothing, because a device comes back on the
    // same path with a new number.
    const std::vector<ArrivalKey> before = ArrivalRegistry::KeysOf(std::vector{held, waiting});
    const DfuInterfaceInfo heldBack = Interface(Kind::Ready, "usb:1", 3);
    const DfuInterfaceInfo waitingBack = Interface(Kind::Ready, "usb:2", 4);

    const struct {
        const char* what;
        std::vector<DfuInterfaceInfo> present;
        // Expected in the order of the present list, not by path or arrival number: with both
        // back, usb:2 comes before usb:1.
        std::vector<ArrivalKey> returned;
        // True while an interface whose key was not there before is still being identified. The
        // Slow row carries arrival 0, so it matches no earlier key.
        bool identifying;
    } rows[] = {
        {"a list made before the departure was seen", {held, waiting}, {}, false},
        {"gone, nothing back yet", {waiting}, {}, false},
        {"the held one back", {waiting, heldBack}, {KeyOf(heldBack)}, false},
        {"both back together (a hub lost power)",
         {waitingBack, heldBack},
         {KeyOf(waitingBack), KeyOf(heldBack)},
         false},
        {"back but its strings still being read",
         {waiting, Interface(Kind::Slow, "usb:1", 0)},
         {},
         true},
        // Judged by its interface, layout and identity block, not its product string.
        {"back with its description missing",
         {Interface(Kind::NoDescription, "usb:1", 5)},
         {KeyOf(Interface(Kind::NoDescription, "usb:1", 5))},
         false},
        {"a foreign device plugged in", {Interface(Kind::Foreign, "usb:3", 6)}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ArrivalRegistry::Returned(row.present, before), row.returned);
        EXPECT_EQ(ArrivalRegistry::ReturnBeingIdentified(row.present, before), row.identifying);
    }
}

}  // namespace
}  // namespace velmar

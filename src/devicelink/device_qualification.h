#pragma once
// Which DFU interface is a Velmar210. Names are not compared (the device's
// strings are not something to rely on): a DFU interface counts as a Velmar210
// only when the memory layout of its alternate setting 1 is one the update can
// use safely, whatever its sector sizes:
//  - the erase sectors that hold the package area end at or before the date
//    block, so that erasing for the package never touches the date;
//  - the sectors that hold the date block hold neither package area nor
//    identity block, so that clearing the date erases nothing else;
//  - the package area and the date block are readable, erasable and writeable;
//  - the identity block is readable (an update never erases or writes it).
// Any other DFU device is left alone.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/dfu/dfu_types.h"
#include "platform/failure.h"
#include "platform/usb/usb_backend.h"

namespace velmar {

// Why the update cannot use the memory layout of target 1; nothing when it can.
Status Velmar210LayoutProblem(const DfuMapping& target1);

bool IsVelmar210(const DfuInterfaceInfo& info);

// The one test of whether a present interface can be taken for its update
// now: it could be opened and its strings read (an arrival read only in
// part carries its openFailure), it is a
// Velmar210 by its memory layout, and its description could be read. Every
// question of the kind ("which is chosen", "which waits", "which came back")
// asks this, and nothing else.
bool ReadyForUpdate(const DfuInterfaceInfo& info);
// Whether the strings of an interface are still being read (the device
// answers slowly): whether it is a Velmar210 is not known yet.
bool BeingIdentified(const DfuInterfaceInfo& info);

struct DeviceChoice {
    // The first interface that qualifies, preferring one whose description
    // could be read.
    std::optional<std::size_t> chosen;
    bool foreignPresent = false;  // a DFU interface that does not
    // The chosen one can be taken for its update now (ReadyForUpdate). Its
    // product string is not needed: a device without one (or whose string
    // request fails) is judged by its DFU interface, its layout and then its
    // identity block. Without it the interface does not count as present.
    bool ready = false;
};
DeviceChoice ChooseVelmar210(std::span<const DfuInterfaceInfo> interfaces);

// What the device did not give that a Velmar210 normally gives, for the update
// log ("the device gave no product string ..."); empty when nothing is missing.
std::string MissingDescription(const DfuInterfaceInfo& info);

}  // namespace velmar

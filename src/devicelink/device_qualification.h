#pragma once
// Which DFU interface is a Velmar210. Names are not compared (the device's
// strings are not something to rely on): a DFU interface counts as a Velmar210
// only when the memory layout of its alternate setting 1 is one the update can
// use, starting at 0x00000000, with sectors that are readable, erasable and
// writeable from there over the package area, the date block and the identity
// block. Any other DFU device is left alone.
#include <cstddef>
#include <optional>
#include <span>

#include "platform/usb/usb_backend.h"

namespace velmar {

bool IsVelmar210(const DfuInterfaceInfo& info);

struct DeviceChoice {
    // The first interface that qualifies, preferring one whose description
    // could be read.
    std::optional<std::size_t> chosen;
    bool foreignPresent = false;  // a DFU interface that does not
};
DeviceChoice ChooseVelmar210(std::span<const DfuInterfaceInfo> interfaces);

}  // namespace velmar

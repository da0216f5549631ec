#pragma once
// Why a DFU device that is connected cannot be updated, for the console's
// --timeout: a device that is there but not usable is not "not found".
#include <optional>
#include <span>
#include <string>

#include "platform/usb/usb_backend.h"

namespace velmar {

// The texts' keys in the string table, with their English words.
struct UnusableDevice {
    const char* key;
    const char* text;
};

// What keeps the first present DFU device from being updated: no permission,
// another program holds it, its descriptions did not come, or it is no
// Velmar210; nothing when none is present.
std::optional<UnusableDevice> WhyUnusable(std::span<const DfuInterfaceInfo> interfaces);

}  // namespace velmar

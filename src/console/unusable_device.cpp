/*
 * Picks one reason for the whole list of interfaces. Each reason has its own pass over the list,
 * so the order of the passes decides and not the order of the devices: a busy interface followed
 * by one without permission gives "updater/no-permission".
 */
#include "console/unusable_device.h"

#include "devicelink/device_qualification.h"

namespace velmar {

std::optional<UnusableDevice> WhyUnusable(std::span<const DfuInterfaceInfo> interfaces) {
    if (interfaces.empty())
        return std::nullopt;
    // A reason that names what the user can do comes before "no answer".
    for (const DfuInterfaceInfo& info : interfaces)
        if (info.openFailure == UsbError::Access)
            return UnusableDevice{"updater/no-permission",
                                  "A DFU device is connected but may not be opened (no "
                                  "permission): install the access rule, then plug it in again."};
    for (const DfuInterfaceInfo& info : interfaces)
        if (info.openFailure == UsbError::Busy)
            return UnusableDevice{"updater/busy",
                                  "A DFU device is connected but another program holds it."};
    // Takes the open failures that the two passes above did not name, and an error text that came
    // without a failure code.
    for (const DfuInterfaceInfo& info : interfaces)
        if (info.openFailure != UsbError::None || !info.openError.empty())
            return UnusableDevice{"updater/no-answer",
                                  "A DFU device is connected but does not answer (its "
                                  "descriptions did not come)."};
    // Reached only when no interface reported an error, so a device that failed to open is not
    // called foreign.
    for (const DfuInterfaceInfo& info : interfaces)
        if (!IsVelmar210(info))
            return UnusableDevice{"updater/foreign",
                                  "A DFU device is connected but it is not a Velmar210."};
    return std::nullopt;
}

}  // namespace velmar

// Device discovery: is a DFU-mode interface present, and which path does it have.
// The list comes from PresentDfuInterfaces: for real USB, what discovery's own
// thread found last, so that the view's timer never waits on a device.
#include <algorithm>
#include <cctype>

#include "devicelink/gpsl.h"
#include "platform/usb/device_watch.h"

bool CGPSL::FindDevice(std::string_view /*deviceName*/) {
    // The name is not compared: every present DFU-mode interface counts,
    // whatever device it belongs to.
    bool found = false;
    for (const velmar::DfuInterfaceInfo& info : velmar::PresentDfuInterfaces()) {
        std::string path = info.path;
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        m_devicePath = std::move(path);
        // Without a readable description the interface does not count as present.
        if (info.description)
            found = true;
    }
    return found;
}

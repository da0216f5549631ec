// Device discovery: is a DFU-mode interface present, and which path does it have.
// The list comes from PresentDfuInterfaces: for real USB, what discovery's own
// thread found last, so that the view's timer never waits on a device.
#include <algorithm>
#include <cctype>

#include "devicelink/device_qualification.h"
#include "devicelink/gpsl.h"
#include "platform/usb/device_watch.h"

bool CGPSL::FindDevice(std::string_view /*deviceName*/) {
    // The name is not compared: a DFU interface is a Velmar210 by the memory
    // of its alternate setting 1. Other DFU devices are left alone.
    // An arrival that has had its update is left to be unplugged.
    const std::vector<velmar::DfuInterfaceInfo> interfaces =
        m_arrivals.NotEnded(velmar::PresentDfuInterfaces());
    const velmar::DeviceChoice choice = velmar::ChooseVelmar210(interfaces);
    m_foreignDevice = choice.foreignPresent && !choice.chosen;
    m_deviceBeingRead = !choice.chosen && std::ranges::any_of(interfaces, velmar::BeingIdentified);
    if (!choice.chosen)
        return false;
    const velmar::DfuInterfaceInfo& info = interfaces[*choice.chosen];
    std::string path = info.path;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    m_devicePath = std::move(path);
    m_deviceArrival = info.arrival;
    return choice.ready;
}

unsigned CGPSL::WaitingDevices() {
    const std::vector<velmar::DfuInterfaceInfo> present =
        velmar::FreshDfuInterfaces(velmar::kFreshLookWait);
    return m_arrivals.Waiting(present, velmar::KeyOf(m_devicePath, m_deviceArrival));
}

bool CGPSL::UpdatedDeviceLeftOrAnotherWaits() {
    const std::vector<velmar::DfuInterfaceInfo> present = velmar::PresentDfuInterfaces();
    const velmar::ArrivalKey updated = velmar::KeyOf(m_devicePath, m_deviceArrival);
    return !velmar::ArrivalRegistry::Present(present, updated) ||
           m_arrivals.Waiting(present, updated) > 0;
}

bool CGPSL::DevicePresent(bool freshLook) {
    const std::vector<velmar::DfuInterfaceInfo> present =
        freshLook ? velmar::FreshDfuInterfaces(velmar::kFreshLookWait)
                  : velmar::PresentDfuInterfaces();
    return velmar::ArrivalRegistry::Present(present, velmar::KeyOf(m_devicePath, m_deviceArrival));
}

std::string CGPSL::ChosenUsbSerial() {
    const velmar::ArrivalKey chosen = velmar::KeyOf(m_devicePath, m_deviceArrival);
    for (const velmar::DfuInterfaceInfo& info : velmar::PresentDfuInterfaces())
        if (velmar::KeyOf(info) == chosen)
            return info.serial;
    return {};
}

#include "platform/usb/emulated/emulation.h"

namespace velmar {

EmulationSession::EmulationSession(Velmar210Config config)
    : device_(std::make_shared<Velmar210Device>(std::move(config))) {
    path_ = backend_.Add(device_);
    previous_ = SetUsbBackend(&backend_);
}

EmulationSession::~EmulationSession() {
    SetUsbBackend(previous_);
}

}  // namespace velmar

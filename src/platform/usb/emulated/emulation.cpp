/*
 * Plugs the first device into the session's own backend before making that backend the
 * process-wide one, and hands the process back to the earlier backend at destruction.
 */
#include "platform/usb/emulated/emulation.h"

namespace velmar {

EmulationSession::EmulationSession(Velmar210Config config)
    : device_(std::make_shared<Velmar210Device>(std::move(config))) {
    path_ = backend_.Add(device_);
    previous_ = SetUsbBackend(&backend_);
}

Velmar210Device& EmulationSession::AddDevice(Velmar210Config config) {
    more_.push_back(std::make_shared<Velmar210Device>(std::move(config)));
    backend_.Add(more_.back());
    return *more_.back();
}

EmulationSession::~EmulationSession() {
    SetUsbBackend(previous_);
}

}  // namespace velmar

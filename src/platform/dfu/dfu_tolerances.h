#pragma once
// What the DFU host allows a bootloader beyond the strict reading of DFU 1.1
// and DfuSe, kept in one table instead of special cases spread through the
// requests and operations. Every entry says which devices need it and why it
// is safe. Descriptor and layout leniency lives where those are read: a 7-byte
// DFU 1.0 functional descriptor (DfuFunctionalDescriptor::Decode) and sector
// sizes in bytes with unit 'B' or none (ParseMemoryLayout).
#include <chrono>
#include <cstddef>

#include "platform/usb/usb_backend.h"

namespace velmar {

struct DfuTolerances {
    // The most data one DNLOAD or UPLOAD carries: the smaller of this and the
    // device's wTransferSize. Linux usbfs (and so libusb) refuses a control
    // transfer with more than 4096 bytes of data, yet bootloaders announce up to
    // 65535. With blocks smaller than the device's own, the device cannot
    // count them, so each block sets its address first and goes as block 2.
    std::size_t hostMaxTransfer = kUsbMaxControlData;

    // A device that answers dfuDNBUSY with a poll time-out of 0 (asking again
    // at once) is asked again at once the first time, then no sooner than
    // this: a tight loop would flood a bootloader that is busy erasing.
    std::chrono::milliseconds pollFloor{5};

    // How long one step may keep the device busy, by wall time whatever the
    // poll time-outs say: an erase of a large sector or bank takes 30 s or more
    // on some parts, a block or a Set Address a few milliseconds.
    std::chrono::milliseconds eraseLimit{120'000};
    std::chrono::milliseconds writeLimit{30'000};
    std::chrono::milliseconds commandLimit{10'000};

    // GETSTATUS requests of one step that may stall (STM32L4 system
    // bootloaders and older TinyUSB stall it while the flash is busy): each is
    // asked again after a pause. A device that recorded the stall as an error
    // answers dfuERROR then, and the step fails with that status.
    int busyStalls = 5;

    // DfuSe Get Commands (UPLOAD of block 0) is optional: simple bootloaders
    // stall it or answer memory. Without a list the commands that the memory
    // layout implies are used (Erase for erasable sectors, Set Address for
    // every access); a list that lacks a command needed is still refused.
    bool commandListOptional = true;

    // A copy of the table in use.
    static DfuTolerances Current();
    // The strict reading, for the benchmark that measures what the table costs.
    static DfuTolerances Strict();
};

// Replaces the table for every operation that starts from now on (benchmarks).
void SetDfuTolerances(const DfuTolerances& tolerances);

}  // namespace velmar

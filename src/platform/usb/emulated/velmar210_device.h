#pragma once
// The emulated Velmar210: a DFU 1.1 device with the DfuSe extensions, modelled at
// the level of control transfers (setup packet in; data, stall, time-out or
// "gone" out), so that any host side can drive it: the emulated backend here,
// or real libusb through a mocked usbfs.
//
// Alternate setting 0 is the firmware flash (read only), alternate setting 1 the
// 4 MiB data memory with the identity block pre-programmed.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/dfu_class.h"
#include "platform/usb/emulated/flash_memory.h"
#include "platform/usb/usb_backend.h"

namespace velmar {

struct Velmar210Config {
    std::uint16_t vendorId = 0x1209;  // a vendor id for tests and development
    std::uint16_t productId = 0x7210;
    // The product string; without one the device has no readable description.
    std::optional<std::string> product = "Velmar210 DFU";
    std::string serial = "12345678";  // the identity block's serial (8 characters)
    std::string model = "Velmar210";  // the identity block's model text
    std::uint16_t transferSize = 2048;
    // bwPollTimeout the device asks for after a data block or command, and after an erase.
    std::uint32_t pollTimeoutMs = 0;
    std::uint32_t erasePollTimeoutMs = 0;
    // How long an erase and a data block keep the device busy (dfuDNBUSY),
    // whatever poll time-out it asks for; 0: done by the next status request.
    std::uint32_t eraseMs = 0;
    std::uint32_t writeMs = 0;
    // The busy times are measured on this clock; empty: the steady clock.
    std::function<std::chrono::milliseconds()> clock;
    // Whether UPLOAD of block 0 answers the DfuSe Get Commands list; a simple
    // bootloader without one answers the memory at the address pointer.
    bool getCommands = true;
    // A DFU 1.0 functional descriptor: 7 bytes, without bcdDFUVersion.
    bool dfu10Descriptor = false;
    // Replaces the interface string (memory layout) of alternate setting 1. A
    // layout of the same 4 MiB from 0x00000000 also gives the memory its sectors
    // (sizes and access), a device of another geometry; with any other the
    // memory stays as it is and the device shows as a foreign DfuSe device.
    std::optional<std::string> layout1;
    // Keeps the data memory in this file; empty keeps it in memory only.
    std::string memoryFile;
    // The DfuSe commands the firmware knows (UPLOAD of block 0 lists them); a
    // command not listed stalls.
    std::vector<std::uint8_t> commands = {kDfuseGetCommands, kDfuseSetAddress, kDfuseErase,
                                          kDfuseReadUnprotect};
};

// Faults the device can be told to show.
struct Velmar210Faults {
    // Unplug when the payload of DNLOAD/UPLOAD data stages passes this many bytes.
    std::optional<std::uint64_t> unplugAtByte;
    // Erasing the sector that holds this address fails with errERASE.
    std::optional<std::uint32_t> eraseErrorAt;
    // Writing a block that covers this address fails with errWRITE.
    std::optional<std::uint32_t> writeErrorAt;
    // The class request with this code stalls, after `stallAfter` ones that pass.
    std::optional<std::uint8_t> stallRequest;
    std::uint32_t stallAfter = 0;
    // The class request with this code is never answered (the host times out).
    std::optional<std::uint8_t> timeoutRequest;
    // Uploads return the byte at this address inverted.
    std::optional<std::uint32_t> corruptReadAt;
    // After a download the device stays in dfuDNBUSY for this many more status polls.
    std::uint32_t extraBusyPolls = 0;
    // While busy with a step's busy time (Velmar210Config::eraseMs, writeMs) or
    // extra polls, GETSTATUS stalls this many times per step; the device stays
    // busy (its flash, not its state machine, is what keeps it from answering).
    std::uint32_t stallWhileBusy = 0;
};

// What the device did, for tests and the benchmark.
struct Velmar210Stats {
    std::uint64_t controlTransfers = 0;
    std::uint64_t setAddressCommands = 0;
    std::uint64_t pageErases = 0;
    std::uint64_t dataBlocksWritten = 0;
    std::uint64_t bytesOverUnerased = 0;  // bytes programmed over cleared bits
    std::uint64_t pollTimeoutMs = 0;      // sum of the busy times asked for in status replies
    std::uint64_t stringRequests = 0;     // string descriptors answered
    std::uint64_t busyStalls = 0;         // GETSTATUS stalled while busy

    // The sum of two devices' figures.
    Velmar210Stats& operator+=(const Velmar210Stats& other);
};

class Velmar210Device {
public:
    static constexpr std::uint8_t kInterfaceNumber = 0;

    // Throws std::runtime_error when the memory file cannot be used, and
    // std::invalid_argument for a transfer size of 0 or a poll time-out wider
    // than the 24 bits of a status reply.
    explicit Velmar210Device(Velmar210Config config = {});

    // One control transfer on endpoint 0. `connection` is the value Connection()
    // had when the host opened the device; after an unplug or a reset the old
    // connection is gone. For device-to-host requests the answer is written to
    // `data` and its length to *length; for host-to-device ones `data` is read.
    UsbError Control(std::uint64_t connection, const UsbSetup& setup, std::span<std::uint8_t> data,
                     std::size_t* length);

    std::uint64_t Connection() const;
    bool IsPlugged() const;
    void Unplug();
    // Plugs the device in again in DFU mode: dfuIDLE, alternate setting 0.
    void Plug();

    void SetFaults(const Velmar210Faults& faults);
    // Throws std::invalid_argument for a time-out wider than 24 bits.
    void SetPollTimeouts(std::uint32_t pollMs, std::uint32_t eraseMs);
    // The busy times of an erase and a block, and the clock they run on.
    void SetBusyTimes(std::uint32_t eraseMs, std::uint32_t writeMs,
                      std::function<std::chrono::milliseconds()> clock = {});

    // The descriptors the device answers GET_DESCRIPTOR with.
    std::vector<std::uint8_t> DeviceDescriptor() const;
    std::vector<std::uint8_t> ConfigDescriptor() const;
    std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index) const;

    // Direct access to the memory of an alternate setting (tests and set-up).
    std::vector<std::uint8_t> ReadMemory(std::uint8_t alternate, std::uint32_t address,
                                         std::uint32_t length) const;
    void StoreMemory(std::uint8_t alternate, std::uint32_t address,
                     std::span<const std::uint8_t> data);
    Velmar210Stats Stats() const;
    DfuState State() const;
    DfuStatus Status() const;

private:
    UsbError Standard(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* length);
    UsbError Dfu(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* length);
    UsbError Dnload(const UsbSetup& setup, std::span<const std::uint8_t> data);
    UsbError Upload(const UsbSetup& setup, std::span<std::uint8_t> data, std::size_t* length);
    UsbError GetStatus(std::span<std::uint8_t> data, std::size_t* length);
    // Runs the command or data block received by the last DNLOAD.
    DfuStatus Execute();
    DfuStatus ExecuteErase(std::uint32_t address, bool mass);
    DfuStatus ExecuteWrite();
    UsbError StallRequest();
    std::chrono::milliseconds Now() const;
    // Still working on the last command or block: busy time or polls left.
    bool StillBusy() const;
    bool PayloadUnplugs(std::size_t bytes);
    FlashMemory& Memory(std::uint8_t alternate);
    const FlashMemory& Memory(std::uint8_t alternate) const;
    void ProgramIdentity();

    Velmar210Config config_;
    mutable std::mutex mutex_;
    FlashMemory firmware_;
    FlashMemory data_;
    Velmar210Faults faults_;
    Velmar210Stats stats_;
    std::uint64_t payloadBytes_ = 0;
    std::uint32_t stallCount_ = 0;
    std::uint32_t busyLeft_ = 0;
    std::chrono::milliseconds busyUntil_{0};
    std::uint32_t busyStallsLeft_ = 0;

    bool plugged_ = true;
    std::uint64_t connection_ = 1;
    std::uint8_t alternate_ = 0;
    DfuState state_ = DfuState::DfuIdle;
    DfuStatus status_ = DfuStatus::Ok;
    std::uint32_t pointer_ = 0;
    // The last DNLOAD, executed on the GETSTATUS that follows it.
    std::uint16_t pendingBlock_ = 0;
    std::vector<std::uint8_t> pending_;
    DfuStatus pendingResult_ = DfuStatus::Ok;
    std::uint32_t pendingPollMs_ = 0;
    std::uint32_t pendingBusyMs_ = 0;
};

}  // namespace velmar

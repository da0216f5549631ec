#pragma once
// What the velmar-dfu commands that talk to a device share: choosing the device
// (--device, --serial, several devices refused without a choice), the emulated
// device of --emulate, the memory layout, and running one DFU operation with
// its progress on the terminal.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/dfu/dfu_types.h"
#include "platform/usb/emulated/emulation.h"
#include "platform/usb/usb_backend.h"

namespace velmar::dfutool {

// --device and --serial, global options of the program.
std::vector<cli::Option> DeviceOptions();

struct MemoryRange {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// "ADDRESS:LENGTH"; throws cli::UsageError.
MemoryRange ParseRange(const QString& text);

// Throws cli::Failure unless every byte of every range lies in sectors of
// `mapping` that have all of `sectorBits`: checked before anything is
// allocated or sent.
void CheckRanges(const DfuMapping& mapping, std::span<const MemoryRange> ranges,
                 std::uint8_t sectorBits);

// The memory layouts of a device, released when it goes.
class Mapping {
public:
    explicit Mapping(const std::string& devicePath);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const DfuMapping& For(std::uint8_t alternate) const;

private:
    DfuMapping* mapping_ = nullptr;
    std::uint32_t count_ = 0;
};

// An image handle released when it goes out of scope.
class Image {
public:
    explicit Image(DfuHandle handle = 0) : handle_(handle) {}
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    DfuHandle get() const { return handle_; }
    DfuHandle* out() { return &handle_; }

private:
    DfuHandle handle_;
};

class DeviceSession {
public:
    // Plugs in the emulated device when --emulate was given; catches Ctrl-C so
    // that a running operation is stopped cleanly.
    explicit DeviceSession(const cli::Invocation& invocation);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // The device the command works on. Throws cli::Failure when none fits,
    // cli::UsageError when several do and none was chosen (they are listed).
    DfuInterfaceInfo Device() const;

    // Runs one operation on `image`, with a progress bar on a terminal for
    // transfers of `bytes` worth one. Throws cli::Failure, cli::Interrupted.
    void Run(const std::string& devicePath, std::uint32_t operation, DfuHandle image,
             const char* label, std::uint64_t bytes) const;

private:
    const cli::Invocation& invocation_;
    std::unique_ptr<EmulationSession> emulation_;
};

// The DFU-mode interfaces present, in the order of their paths.
std::vector<DfuInterfaceInfo> PresentDevices();

// The data of element `rank` of an image.
std::vector<std::uint8_t> ElementData(DfuHandle image, std::uint32_t rank);

// "path 1209:7210 serial 12345678 description", the line 'list' shows.
std::string DeviceLine(const DfuInterfaceInfo& info);

}  // namespace velmar::dfutool

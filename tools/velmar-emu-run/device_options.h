#pragma once
// The launcher's command line: the device options (as the in-process
// emulator has them), the plug schedule, and the command to run.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "node_options.h"
#include "platform/usb/emulated/velmar210_device.h"

namespace velmar::emurun {

struct PlugSchedule {
    bool startUnplugged = false;
    std::optional<std::chrono::milliseconds> plugAfter;    // from the start
    std::optional<std::chrono::milliseconds> unplugAfter;  // from the start
    std::optional<std::chrono::milliseconds> replugAfter;  // after every unplug
};

struct LaunchOptions {
    Velmar210Config config;  // of the first device
    unsigned count = 1;      // devices on the bus
    unsigned layout1On = 0;  // with --count: the only device (from 1) given --layout1; 0 all
    Velmar210Faults faults;
    PlugSchedule schedule;
    NodeOptions node;
    std::string statsFile;  // "-" for standard error; empty for none
    // Plugged back after an unplug: another Velmar210 with this serial in
    // place of the first device (its memory in FILE.replug with --memory).
    std::optional<std::string> replugSerial;
    std::vector<std::string> command;
};

// The launcher's options, for its command line.
std::vector<cli::Option> LaunchOptionList();

// The options as given. Throws cli::UsageError with a message for the user.
LaunchOptions ParseLaunchOptions(const cli::Invocation& invocation);

// The configuration of the device plugged back with --replug-serial.
Velmar210Config ReplugConfig(const LaunchOptions& options);

// One configuration for each device: with --count N, device i (from 0) has the
// serial number of the first plus i and keeps its memory in FILE.(i + 1).
std::vector<Velmar210Config> DeviceConfigs(const LaunchOptions& options);

}  // namespace velmar::emurun

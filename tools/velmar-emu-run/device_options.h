#pragma once
// The launcher's command line: the device options (as the in-process
// emulator has them), the plug schedule, and the command to run.
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "node_options.h"
#include "platform/usb/velmar210_device.h"

namespace velmar::emurun {

struct PlugSchedule {
    bool startUnplugged = false;
    std::optional<std::chrono::milliseconds> plugAfter;    // from the start
    std::optional<std::chrono::milliseconds> unplugAfter;  // from the start
    std::optional<std::chrono::milliseconds> replugAfter;  // after every unplug
};

struct LaunchOptions {
    Velmar210Config config;
    Velmar210Faults faults;
    PlugSchedule schedule;
    NodeOptions node;
    std::string statsFile;  // "-" for standard error; empty for none
    std::vector<std::string> command;
};

// Parses the arguments (without the program name). On --help, *helpText is
// set and nothing else matters. Throws std::invalid_argument with a message
// for the user on a usage error.
LaunchOptions ParseLaunchOptions(const QStringList& arguments, QString* helpText);

}  // namespace velmar::emurun

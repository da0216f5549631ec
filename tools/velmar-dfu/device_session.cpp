/*
 * Finds the DFU device a command works on, checks memory ranges against its layout and runs single
 * operations to their end, turning result codes into cli exceptions. A DeviceSession comes first:
 * its constructor starts the emulated device if one is asked for and installs the signal handlers
 * Run relies on. The path that Device() finds is what Mapping and Run take. The handlers and Run
 * share one process-wide flag, which Run polls between status reads.
 */
#include "device_session.h"

#include <csignal>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/verbosity.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/dfu/memory_layout.h"
#include "platform/hex_text.h"
#include "progress_line.h"

namespace velmar::dfutool {
namespace {

// Below this a transfer is over before a bar could say anything.
constexpr std::uint64_t kSmallestBarBytes = 16 * 1024;
constexpr std::chrono::milliseconds kPollPeriod{20};

// Shared by all sessions of the process and cleared only by the DeviceSession constructor, so once
// it is set, a later Run in the same session stops after its first status read.
volatile std::sig_atomic_t g_interrupted = 0;

// Sets the flag and no more, because very little may be called from a signal handler; stopping the
// operation is left to Run's loop.
void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

std::vector<cli::Option> DeviceOptions() {
    return {{{"device"}, "the device at PATH, as 'velmar-dfu list' shows it", "PATH"},
            {{"serial"}, "the device with the USB serial number TEXT", "TEXT"}};
}

// Base 0 reads 0x as hexadecimal and a leading 0 as octal: "0x3FB000:20" gives address 0x3FB000
// and length 20, while "010:8" starts at address 8.
MemoryRange ParseRange(const QString& text) {
    const QStringList parts = text.split(':');
    bool okAddress = false, okLength = false;
    // With any other number of parts, both flags stay false, so "1:2:3" ends in the same usage
    // error as a bad number.
    const std::uint32_t address = parts.size() == 2 ? parts[0].toUInt(&okAddress, 0) : 0;
    const std::uint32_t length = parts.size() == 2 ? parts[1].toUInt(&okLength, 0) : 0;
    if (!okAddress || !okLength || length == 0)
        throw cli::UsageError("'" + text.toStdString() +
                              "' is not a range ADDRESS:LENGTH (for example 0x3FB000:20)");
    return {address, length};
}

void CheckRanges(const DfuMapping& mapping, std::span<const MemoryRange> ranges,
                 std::uint8_t sectorBits) {
    for (const MemoryRange& range : ranges)
        if (const auto sectors = SectorsCovering(mapping, range.address, range.length, sectorBits);
            !sectors)
            throw cli::Failure(HexText(range.address) + ":" + std::to_string(range.length) +
                               " is outside the memory \"" + mapping.name +
                               "\": " + sectors.error().message);
}

Mapping::Mapping(const std::string& devicePath) {
    if (DfuResult r = STDFUPRT_CreateMappingFromDevice(devicePath, &mapping_, &count_);
        r != STDFU_NOERROR)
        throw cli::Failure("cannot read the memory layout of " + devicePath + " (" + HexText(r) +
                           ")");
}

Mapping::~Mapping() {
    STDFUPRT_DestroyMapping(&mapping_);
}

// Searches by the alternate number, which need not equal the array index. The reference points
// into the array this object releases, so it must not outlive the Mapping.
const DfuMapping& Mapping::For(std::uint8_t alternate) const {
    for (std::uint32_t i = 0; i < count_; ++i)
        if (mapping_[i].alternate == alternate)
            return mapping_[i];
    throw cli::Failure("the device has no alternate setting " + std::to_string(alternate));
}

// Handle 0 means that there is nothing to release. A handle written through out() is released here
// too, so out() should be used only while the handle is still 0.
Image::~Image() {
    if (handle_)
        STDFUFILES_DestroyImage(&handle_);
}

// Keeps a reference to the invocation, which must therefore outlive the session.
DeviceSession::DeviceSession(const cli::Invocation& invocation) : invocation_(invocation) {
    if (const auto& emulate = invocation.Emulate()) {
        Velmar210Config config;
        config.memoryFile = *emulate;
        try {
            emulation_ = std::make_unique<EmulationSession>(config);
        } catch (const std::exception& e) {
            throw cli::Failure(std::string("cannot start the emulated device: ") + e.what());
        }
    }
    // Cleared before the handlers are installed; the other way round, a Ctrl-C arriving in between
    // would be lost.
    g_interrupted = 0;
    struct sigaction action {};
    // No flags are set, so the handler stays installed after the first signal, and system calls
    // are not restarted through SA_RESTART.
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// This body runs before emulation_ is destroyed, so a Ctrl-C during the emulation's teardown ends
// the process at once.
DeviceSession::~DeviceSession() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

std::string DeviceLine(const DfuInterfaceInfo& info) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", info.vendorId, info.productId);
    std::string line = info.path + "  " + ids + "  serial " +
                       (info.serial.empty() ? std::string("(none)") : info.serial) + "  ";
    if (info.description)
        line += *info.description;
    else
        line += "(no readable description" +
                (info.openError.empty() ? std::string() : ": " + info.openError) + ")";
    return line;
}

std::vector<DfuInterfaceInfo> PresentDevices() {
    std::vector<DfuInterfaceInfo> present = CurrentUsbBackend().Enumerate();
    // Paths compare as text, so "1-10" comes before "1-2"; the order is the same however the
    // backend enumerates.
    std::sort(present.begin(), present.end(),
              [](const DfuInterfaceInfo& a, const DfuInterfaceInfo& b) { return a.path < b.path; });
    return present;
}

DfuInterfaceInfo DeviceSession::Device() const {
    const std::vector<DfuInterfaceInfo> present = PresentDevices();
    const std::string path = invocation_.Value("device").toStdString();
    const std::string serial = invocation_.Value("serial").toStdString();
    // These pointers refer to elements of `present`, which must not change while they are in use.
    std::vector<const DfuInterfaceInfo*> fitting;
    std::string unreadable;
    for (const DfuInterfaceInfo& info : present) {
        // A path decides first, then a serial number; with neither, only devices with a readable
        // description count.
        const bool fits = !path.empty()     ? SameDevicePath(info.path, path)
                          : !serial.empty() ? info.serial == serial
                                            : info.description.has_value();
        // With both options given, the serial number must match as well: the path of one device
        // with the serial number of another fits nothing.
        if (fits && (path.empty() || serial.empty() || info.serial == serial))
            fitting.push_back(&info);
        if (!info.openError.empty())
            unreadable = info.path + ": " + info.openError;
    }
    if (fitting.size() == 1) {
        qCDebug(lcDevice, "using %s", DeviceLine(*fitting.front()).c_str());
        return *fitting.front();
    }
    // Devices that report the same serial number also end up here, even with --serial; the path
    // then tells them apart.
    if (fitting.size() > 1) {
        std::string list;
        for (const DfuInterfaceInfo* info : fitting)
            list += "\n  " + DeviceLine(*info);
        throw cli::UsageError(std::to_string(fitting.size()) + " DFU-mode devices are connected:" +
                              list + "\nchoose one with --serial TEXT or --device PATH");
    }
    if (!path.empty())
        throw cli::Failure("no DFU-mode device with the path " + path +
                           (serial.empty() ? "" : " and the serial number " + serial) +
                           " (see 'velmar-dfu list')");
    if (!serial.empty())
        throw cli::Failure("no DFU-mode device with the serial number " + serial +
                           " (see 'velmar-dfu list')");
    // Reached only when neither option was given, so a device that could not be opened is reported
    // instead of none being connected. The last such error is the one kept.
    if (!unreadable.empty())
        throw cli::Failure("cannot open the DFU-mode device " + unreadable);
    throw cli::Failure("no Velmar210 in DFU mode is connected: plug it in, or use --emulate");
}

void DeviceSession::Run(const std::string& devicePath, std::uint32_t operation, DfuHandle image,
                        const char* label, std::uint64_t bytes) const {
    DfuOperationContext context;
    context.operation = operation;
    context.image = image;
    context.devicePath = devicePath;
    DfuHandle handle = 0;
    qCDebug(lcDevice, "%s: %llu bytes on %s", label, static_cast<unsigned long long>(bytes),
            devicePath.c_str());
    // A failed launch throws before the progress line exists, so nothing is drawn for it.
    if (DfuResult r = STDFUPRT_LaunchOperation(&context, &handle); r != STDFU_NOERROR)
        throw cli::Failure(std::string(label) + ": cannot start the operation (" + HexText(r) +
                           ")");
    ProgressLine progress(label, bytes >= kSmallestBarBytes);
    progress.Update(0);  // the start shows even when the first look finds the end
    for (;;) {
        STDFUPRT_GetOperationStatus(handle, &context);
        progress.Update(static_cast<int>(context.percent));
        // Ends on completion, on an error or on a signal; an error has to end the loop because the
        // percentage may then never reach 100.
        if (context.percent == 100 || context.errorCode != STDFU_NOERROR || g_interrupted)
            break;
        std::this_thread::sleep_for(kPollPeriod);
    }
    // Closes the bar's line first, so that the messages below start on a line of their own.
    progress.End();
    // Every way out of the loop passes here before anything is thrown, so the handle is stopped
    // after a failure or an interruption too.
    STDFUPRT_StopOperation(handle, &context);
    // Tested before the error code, so an interrupted operation is reported as interrupted even if
    // the context also holds an error.
    if (g_interrupted) {
        std::fprintf(stderr, "velmar-dfu: %s interrupted\n", label);
        throw cli::Interrupted();
    }
    if (context.errorCode != STDFU_NOERROR)
        throw cli::Failure(std::string(label) + " failed: " + context.errorText + " (result " +
                           HexText(context.errorCode) + ")");
}

// Asks twice: the first call supplies the size, the second fills a buffer of that size through
// element.data.
std::vector<std::uint8_t> ElementData(DfuHandle image, std::uint32_t rank) {
    DfuImageElement element;
    if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
        throw cli::Failure("cannot read element " + std::to_string(rank) + " of the image");
    std::vector<std::uint8_t> data(element.dataSize);
    element.data = data.data();
    if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
        throw cli::Failure("cannot read element " + std::to_string(rank) + " of the image");
    return data;
}

}  // namespace velmar::dfutool

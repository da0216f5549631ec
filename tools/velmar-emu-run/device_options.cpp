/*
 * Turns the launcher's command line into a LaunchOptions, and that into one configuration for each
 * device. LaunchOptionList declares the options, and ParseLaunchOptions reads them back under the
 * same names, so a name changed in one must change in the other. Parsing ends with a thrown usage
 * error at the first value out of range or option that lacks its partner. Values are checked here
 * before they are narrowed, and the device count is read before the options that are checked
 * against it. DeviceConfigs and ReplugConfig then work on copies of the parsed first device's
 * configuration and leave the options as they were.
 */
#include "device_options.h"

#include <algorithm>
#include <stdexcept>

#include "platform/usb/dfu_class.h"

namespace velmar::emurun {
namespace {

// At most as many devices as ports a test could want; each takes a thread's
// worth of work in umockdev.
constexpr unsigned kMaxDevices = 16;

// Returns the exception for the caller to throw, so that messages can be put together as QString
// from option names and values.
cli::UsageError Usage(const QString& message) {
    return cli::UsageError(message.toStdString());
}

// The option values through the invocation, by name.
struct Values {
    // A reference, not a copy: the invocation must outlive this object, as it does within
    // ParseLaunchOptions.
    const cli::Invocation& invocation;
    bool isSet(const QString& name) const { return invocation.IsSet(name); }
    QString value(const QString& name) const { return invocation.Value(name); }
};

// Reads an option's value as a number from 0 to `max`, both included. Callers cast the result to
// narrower fields without a further check, so `max` must fit the field. Options that cannot be
// zero test for that themselves.
std::uint64_t Number(const Values& p, const QString& name, std::uint64_t max) {
    bool ok = false;
    // Base 0 takes the base from the prefix: 2048 and 0x800 are the same number, while 010 is
    // octal and gives 8. Text that is no number, an empty value included, clears `ok`; the 0
    // returned with it would otherwise pass for a valid value.
    const qulonglong value = p.value(name).toULongLong(&ok, 0);
    if (!ok || value > max)
        throw Usage("--" + name + " needs a number from 0 to " + QString::number(max) + ", not '" +
                    p.value(name) + "'");
    return value;
}

// An option not given yields nullopt, which is not the same as a delay of 0.
std::optional<std::chrono::milliseconds> Delay(const Values& p, const QString& name) {
    if (!p.isSet(name))
        return std::nullopt;
    // The limit is one day, 86400000 ms, which also fits the guint that the launcher's timers
    // take.
    return std::chrono::milliseconds(Number(p, name, 24u * 3600 * 1000));
}

// A DFU class request by name or number.
std::uint8_t Request(const Values& p, const QString& name) {
    static const struct {
        const char* name;
        DfuRequest request;
    } kNames[] = {{"DETACH", DfuRequest::Detach},       {"DNLOAD", DfuRequest::Dnload},
                  {"UPLOAD", DfuRequest::Upload},       {"GETSTATUS", DfuRequest::GetStatus},
                  {"CLRSTATUS", DfuRequest::ClrStatus}, {"GETSTATE", DfuRequest::GetState},
                  {"ABORT", DfuRequest::Abort}};
    // Upper case makes the names match in any case, so "detach" finds DETACH. The error message
    // below quotes the value as it was typed.
    const QString text = p.value(name).toUpper();
    for (const auto& n : kNames)
        if (text == QLatin1String(n.name))
            return static_cast<std::uint8_t>(n.request);
    // Anything but a known name must be a number. It need not belong to one of the named requests:
    // every value that fits the single byte of a USB request code is accepted.
    bool ok = false;
    const unsigned value = text.toUInt(&ok, 0);
    if (!ok || value > 255)
        throw Usage("--" + name +
                    " needs a DFU request: DETACH, DNLOAD, UPLOAD, GETSTATUS, CLRSTATUS, "
                    "GETSTATE, ABORT or a number, not '" +
                    p.value(name) + "'");
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// An entry with a third string takes a value, and that string is its placeholder in the help; an
// entry without one is a plain switch, read below with isSet alone.
std::vector<cli::Option> LaunchOptionList() {
    return {
        {{"memory"},
         "keep the device's data memory in FILE across runs (FILE.N with --count)",
         "FILE"},
        {{"count"}, "plug in N devices, serial numbers counting up from the first", "N"},
        {{"serial"}, "serial number in the identity block (8 characters)", "TEXT"},
        {{"model"}, "model text in the identity block", "TEXT"},
        {{"layout1"},
         "interface string of alternate setting 1 (its memory layout) instead of the "
         "Velmar210's; one of 4 MiB from 0x00000000 is also the memory's sector geometry, "
         "any other presents a foreign DFU device",
         "TEXT"},
        {{"layout1-on"},
         "with --count, give the --layout1 string to device N (from 1) only: one foreign "
         "DFU device beside Velmar210s",
         "N"},
        {{"transfer-size"},
         "the transfer size (wTransferSize) the device announces in its DFU functional "
         "descriptor (default 2048)",
         "N"},
        {{"poll-timeout"}, "poll time-out the device asks for after a block or command", "MS"},
        {{"erase-poll-timeout"}, "poll time-out the device asks for after an erase", "MS"},
        {{"erase-ms"},
         "an erase keeps the device busy MS milliseconds, whatever poll time-out it asks for",
         "MS"},
        {{"write-ms"},
         "a data block keeps the device busy MS milliseconds, whatever poll time-out it asks for",
         "MS"},
        {{"stall-while-busy"},
         "while busy with --erase-ms or --write-ms, GETSTATUS stalls N times per step, then "
         "answers",
         "N"},
        {{"late-status"}, "answer every GETSTATUS MS late", "MS"},
        {{"no-get-commands"},
         "no DfuSe Get Commands list: UPLOAD of block 0 answers the memory at the address "
         "pointer, as simple bootloaders do"},
        {{"no-product"}, "no product string (the device descriptor names none)"},
        {{"dfu10-descriptor"}, "a DFU 1.0 functional descriptor: 7 bytes, without bcdDFUVersion"},
        {{"unplug-at-byte"}, "unplug when the data transferred passes N bytes", "N"},
        {{"erase-error-at"}, "erasing the sector holding ADDRESS fails (errERASE)", "ADDRESS"},
        {{"write-error-at"}, "writing a block covering ADDRESS fails (errWRITE)", "ADDRESS"},
        {{"corrupt-read-at"}, "reading returns the byte at ADDRESS inverted", "ADDRESS"},
        {{"stall"}, "the DFU request REQUEST stalls (after --stall-after good ones)", "REQUEST"},
        {{"stall-after"}, "how many REQUESTs pass before the stall (default 0)", "N"},
        {{"no-answer"},
         "the DFU request REQUEST is never answered (the host times out)",
         "REQUEST"},
        {{"unplugged"}, "start with the device unplugged"},
        {{"plug-after"}, "plug the device in MS after the start", "MS"},
        {{"unplug-after"}, "unplug the device MS after the start", "MS"},
        {{"replug-after"}, "plug the device in again MS after every unplug", "MS"},
        {{"replug-serial"},
         "plug back another Velmar210 after an unplug: serial TEXT in its identity block and "
         "USB serial string, its memory in FILE.replug with --memory (a single device only)",
         "TEXT"},
        {{"slow-strings"}, "answer every string descriptor request MS late", "MS"},
        {{"no-access"},
         "make the device node unreadable (mode 0000), as without the access rule; "
         "a command that runs as root still opens it"},
        {{"stats"},
         "at the end, write what the device did (control transfers, erases, blocks, the busy "
         "times it asked for, string requests answered; with --count also each device's own) "
         "to FILE; '-' is standard error",
         "FILE"},
    };
}

// Fields whose option is absent mostly keep the defaults of their structs, which is why most
// assignments stand behind isSet.
LaunchOptions ParseLaunchOptions(const cli::Invocation& invocation) {
    const Values p{invocation};
    QStringList command = invocation.Positional();
    if (command.isEmpty())
        throw Usage("say which command to run: velmar-emu-run [OPTION]... -- COMMAND ...");

    LaunchOptions o;
    for (const QString& c : command)
        o.command.push_back(c.toStdString());
    // An empty name stands for no file: the device's memory then lasts only as long as the run.
    o.config.memoryFile = p.value("memory").toStdString();
    if (p.isSet("count")) {
        o.count = static_cast<unsigned>(Number(p, "count", kMaxDevices));
        // Number() lets 0 through, and a bus without devices is refused here. Later checks rely on
        // a count from 1 to kMaxDevices.
        if (o.count == 0)
            throw Usage("--count needs a number from 1 to " + QString::number(kMaxDevices));
    }
    if (p.isSet("serial")) {
        o.config.serial = p.value("serial").toStdString();
        // The length is that of the UTF-8 text, so a character outside ASCII takes up more than
        // one of the eight places.
        if (o.config.serial.size() > 8)
            throw Usage("--serial has room for 8 characters");
    }
    if (p.isSet("model"))
        o.config.model = p.value("model").toStdString();
    if (p.isSet("layout1"))
        o.config.layout1 = p.value("layout1").toStdString();
    if (p.isSet("layout1-on")) {
        if (!p.isSet("layout1"))
            throw Usage("--layout1-on needs --layout1");
        // The upper bound is the count read above; without --count it is 1.
        o.layout1On = static_cast<unsigned>(Number(p, "layout1-on", o.count));
        // Zero cannot be passed on as a device number, because in layout1On it means that all
        // devices get the string.
        if (o.layout1On == 0)
            throw Usage("--layout1-on needs a device number from 1 to " + QString::number(o.count));
    }
    if (p.isSet("transfer-size")) {
        o.config.transferSize = static_cast<std::uint16_t>(Number(p, "transfer-size", 0xFFFF));
        if (o.config.transferSize == 0)
            throw Usage("--transfer-size needs a number from 1 to 65535");
    }
    if (p.isSet("replug-serial")) {
        // ReplugConfig() starts from the first device's configuration and the launcher replaces
        // device 0, so the option is limited to a bus with that device alone.
        if (o.count != 1)
            throw Usage("--replug-serial works with one device only");
        o.replugSerial = p.value("replug-serial").toStdString();
        if (o.replugSerial->size() > 8)
            throw Usage("--replug-serial has room for 8 characters");
    }
    // The limit is the largest three-byte value, the width of the poll time-out field in a DFU
    // GETSTATUS answer.
    if (p.isSet("poll-timeout"))
        o.config.pollTimeoutMs = static_cast<std::uint32_t>(Number(p, "poll-timeout", 0xFFFFFF));
    if (p.isSet("erase-poll-timeout"))
        o.config.erasePollTimeoutMs =
            static_cast<std::uint32_t>(Number(p, "erase-poll-timeout", 0xFFFFFF));
    // Busy times are apart from the poll time-outs above and not bound to their three bytes; the
    // limit is one day, as in Delay().
    if (p.isSet("erase-ms"))
        o.config.eraseMs = static_cast<std::uint32_t>(Number(p, "erase-ms", 24u * 3600 * 1000));
    if (p.isSet("write-ms"))
        o.config.writeMs = static_cast<std::uint32_t>(Number(p, "write-ms", 24u * 3600 * 1000));
    if (p.isSet("stall-while-busy"))
        o.faults.stallWhileBusy =
            static_cast<std::uint32_t>(Number(p, "stall-while-busy", UINT32_MAX));
    if (const auto late = Delay(p, "late-status"))
        o.node.lateStatus = *late;
    o.config.getCommands = !p.isSet("no-get-commands");
    // Resetting the optional means that there is no product string at all, which differs from an
    // empty one.
    if (p.isSet("no-product"))
        o.config.product.reset();
    o.config.dfu10Descriptor = p.isSet("dfu10-descriptor");
    if (p.isSet("unplug-at-byte"))
        o.faults.unplugAtByte = Number(p, "unplug-at-byte", UINT64_MAX);
    if (p.isSet("erase-error-at"))
        o.faults.eraseErrorAt = static_cast<std::uint32_t>(Number(p, "erase-error-at", UINT32_MAX));
    if (p.isSet("write-error-at"))
        o.faults.writeErrorAt = static_cast<std::uint32_t>(Number(p, "write-error-at", UINT32_MAX));
    if (p.isSet("corrupt-read-at"))
        o.faults.corruptReadAt =
            static_cast<std::uint32_t>(Number(p, "corrupt-read-at", UINT32_MAX));
    if (p.isSet("stall"))
        o.faults.stallRequest = Request(p, "stall");
    if (p.isSet("stall-after")) {
        // A count of requests to let pass has no meaning until --stall names the request.
        if (!p.isSet("stall"))
            throw Usage("--stall-after needs --stall");
        o.faults.stallAfter = static_cast<std::uint32_t>(Number(p, "stall-after", UINT32_MAX));
    }
    if (p.isSet("no-answer"))
        o.faults.timeoutRequest = Request(p, "no-answer");
    o.schedule.startUnplugged = p.isSet("unplugged");
    // These stay optional because the launcher starts a timer only for a delay that is present:
    // --plug-after 0 plugs in as soon as the main loop gets to it, and leaving the option out sets
    // no timer.
    o.schedule.plugAfter = Delay(p, "plug-after");
    o.schedule.unplugAfter = Delay(p, "unplug-after");
    o.schedule.replugAfter = Delay(p, "replug-after");
    if (const auto slow = Delay(p, "slow-strings"))
        o.node.slowStrings = *slow;
    o.node.noAccess = p.isSet("no-access");
    o.statsFile = p.value("stats").toStdString();
    return o;
}

Velmar210Config ReplugConfig(const LaunchOptions& options) {
    Velmar210Config config = options.config;
    // Without a replacement serial the copy keeps the first device's own.
    config.serial = options.replugSerial.value_or(config.serial);
    // A file "mem.bin" becomes "mem.bin.replug", so the new device does not take over the memory
    // of the one it replaces. An empty name must stay empty, or a memory-only device would start
    // to write a file called ".replug".
    if (!config.memoryFile.empty())
        config.memoryFile += ".replug";
    return config;
}

std::vector<Velmar210Config> DeviceConfigs(const LaunchOptions& options) {
    std::vector<Velmar210Config> configs;
    // A single device keeps its serial and file name exactly as given, without the number that the
    // loop below adds to file names.
    if (options.count == 1) {
        configs.push_back(options.config);
        return configs;
    }
    unsigned long long serial = 0;
    const std::string& first = options.config.serial;
    // The test for an empty serial comes first because all_of is true for an empty range, and
    // std::stoull throws when it finds no digits.
    const bool numeric = !first.empty() && std::all_of(first.begin(), first.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    if (numeric)
        serial = std::stoull(first);
    for (unsigned i = 0; i < options.count; ++i) {
        Velmar210Config config = options.config;
        if (numeric) {
            // The first device has i = 0 and so keeps the starting number. From 99999998, three
            // devices get 99999998, 99999999 and 00000000.
            std::string text = std::to_string(serial + i);
            // Counted past eight digits, the serial keeps its last eight.
            config.serial = text.size() > 8 ? text.substr(text.size() - 8) : text;
        } else {
            // A serial with other characters cannot be counted up, so the device number from 1
            // goes behind it: "TEST" gives TEST1, TEST2 and so on.
            config.serial = (first + std::to_string(i + 1)).substr(0, 8);
        }
        // With "mem.bin" the devices use mem.bin.1, mem.bin.2 and so on, so no two of them share a
        // file.
        if (!options.config.memoryFile.empty())
            config.memoryFile = options.config.memoryFile + "." + std::to_string(i + 1);
        // Each copy starts with the --layout1 string, and the devices not chosen lose it here:
        // with --count 3 and --layout1-on 2, devices 1 and 3 are reset and device 2 keeps it.
        if (options.layout1On != 0 && options.layout1On != i + 1)
            config.layout1.reset();
        configs.push_back(std::move(config));
    }
    return configs;
}

}  // namespace velmar::emurun

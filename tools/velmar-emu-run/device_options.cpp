#include "device_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <stdexcept>

#include "platform/usb/dfu_class.h"

namespace velmar::emurun {
namespace {

constexpr const char* kDescription =
    "Runs COMMAND with an emulated Velmar210 plugged in where libusb looks for USB devices\n"
    "(a umockdev testbed), and exits with the command's exit status.\n"
    "While the command runs, SIGUSR1 unplugs the device and SIGUSR2 plugs it in again.";

std::invalid_argument Usage(const QString& message) {
    return std::invalid_argument(message.toStdString());
}

std::uint64_t Number(const QCommandLineParser& p, const QString& name, std::uint64_t max) {
    bool ok = false;
    const qulonglong value = p.value(name).toULongLong(&ok, 0);
    if (!ok || value > max)
        throw Usage("--" + name + " needs a number from 0 to " + QString::number(max) + ", not '" +
                    p.value(name) + "'");
    return value;
}

std::optional<std::chrono::milliseconds> Delay(const QCommandLineParser& p, const QString& name) {
    if (!p.isSet(name))
        return std::nullopt;
    return std::chrono::milliseconds(Number(p, name, 24u * 3600 * 1000));
}

// A DFU class request by name or number.
std::uint8_t Request(const QCommandLineParser& p, const QString& name) {
    static const struct {
        const char* name;
        DfuRequest request;
    } kNames[] = {{"DETACH", DfuRequest::Detach},       {"DNLOAD", DfuRequest::Dnload},
                  {"UPLOAD", DfuRequest::Upload},       {"GETSTATUS", DfuRequest::GetStatus},
                  {"CLRSTATUS", DfuRequest::ClrStatus}, {"GETSTATE", DfuRequest::GetState},
                  {"ABORT", DfuRequest::Abort}};
    const QString text = p.value(name).toUpper();
    for (const auto& n : kNames)
        if (text == QLatin1String(n.name))
            return static_cast<std::uint8_t>(n.request);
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

LaunchOptions ParseLaunchOptions(const QStringList& arguments, QString* helpText) {
    // Everything after the first "--" is the command, whatever it looks like.
    QStringList own = arguments;
    QStringList command;
    if (const qsizetype separator = arguments.indexOf("--"); separator >= 0) {
        own = arguments.mid(0, separator);
        command = arguments.mid(separator + 1);
    }

    QCommandLineParser p;
    p.setApplicationDescription(kDescription);
    p.addHelpOption();
    p.addPositionalArgument("command", "The program to run, and its arguments.",
                            "-- COMMAND [ARGUMENTS...]");
    p.addOptions({
        {"memory", "Keep the device's data memory in FILE across runs.", "file"},
        {"serial", "Serial number in the identity block (8 characters).", "text"},
        {"model", "Model text in the identity block.", "text"},
        {"layout1",
         "Interface string of alternate setting 1 (its memory layout) instead of the "
         "Velmar210's, as a foreign DfuSe device would show.",
         "text"},
        {"poll-timeout", "Poll time-out the device asks for after a block or command.", "ms"},
        {"erase-poll-timeout", "Poll time-out the device asks for after an erase.", "ms"},
        {"unplug-at-byte", "Unplug when the data transferred passes N bytes.", "n"},
        {"erase-error-at", "Erasing the sector holding ADDRESS fails (errERASE).", "address"},
        {"write-error-at", "Writing a block covering ADDRESS fails (errWRITE).", "address"},
        {"corrupt-read-at", "Reading returns the byte at ADDRESS inverted.", "address"},
        {"stall", "The DFU request REQUEST stalls (after --stall-after good ones).", "request"},
        {"stall-after", "How many REQUESTs pass before the stall (default 0).", "n"},
        {"no-answer", "The DFU request REQUEST is never answered (the host times out).", "request"},
        {"unplugged", "Start with the device unplugged."},
        {"plug-after", "Plug the device in MS after the start.", "ms"},
        {"unplug-after", "Unplug the device MS after the start.", "ms"},
        {"replug-after", "Plug the device in again MS after every unplug.", "ms"},
        {"stats",
         "At the end, write what the device did (control transfers, erases, "
         "blocks) to FILE; '-' is standard error.",
         "file"},
    });
    QStringList withProgram = own;
    withProgram.prepend("velmar-emu-run");
    if (!p.parse(withProgram))
        throw Usage(p.errorText());
    if (p.isSet("help")) {
        *helpText = p.helpText();
        return {};
    }
    if (command.isEmpty())
        command = p.positionalArguments();
    else if (!p.positionalArguments().isEmpty())
        throw Usage("unexpected '" + p.positionalArguments().first() + "' before '--'");
    if (command.isEmpty())
        throw Usage("say which command to run: velmar-emu-run [OPTIONS] -- COMMAND ...");

    LaunchOptions o;
    for (const QString& c : command)
        o.command.push_back(c.toStdString());
    o.config.memoryFile = p.value("memory").toStdString();
    if (p.isSet("serial")) {
        o.config.serial = p.value("serial").toStdString();
        if (o.config.serial.size() > 8)
            throw Usage("--serial has room for 8 characters");
    }
    if (p.isSet("model"))
        o.config.model = p.value("model").toStdString();
    if (p.isSet("layout1"))
        o.config.layout1 = p.value("layout1").toStdString();
    if (p.isSet("poll-timeout"))
        o.config.pollTimeoutMs = static_cast<std::uint32_t>(Number(p, "poll-timeout", 0xFFFFFF));
    if (p.isSet("erase-poll-timeout"))
        o.config.erasePollTimeoutMs =
            static_cast<std::uint32_t>(Number(p, "erase-poll-timeout", 0xFFFFFF));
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
        if (!p.isSet("stall"))
            throw Usage("--stall-after needs --stall");
        o.faults.stallAfter = static_cast<std::uint32_t>(Number(p, "stall-after", UINT32_MAX));
    }
    if (p.isSet("no-answer"))
        o.faults.timeoutRequest = Request(p, "no-answer");
    o.schedule.startUnplugged = p.isSet("unplugged");
    o.schedule.plugAfter = Delay(p, "plug-after");
    o.schedule.unplugAfter = Delay(p, "unplug-after");
    o.schedule.replugAfter = Delay(p, "replug-after");
    o.statsFile = p.value("stats").toStdString();
    return o;
}

}  // namespace velmar::emurun

// The velmar-dfu commands that talk to a device: list, identity, upload and
// download. Each takes --emulate[=MEMORY_FILE] to use an emulated Velmar210
// instead of USB hardware, and --device PATH to choose among several devices.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_registry.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/usb/emulation.h"
#include "platform/usb/usb_backend.h"

namespace velmar::dfutool {
namespace {

constexpr std::uint32_t kIdentityAddress = 0x003FB000;
constexpr std::uint32_t kIdentitySize = 20;

// A failure the user can act on: the message is printed, the code returned.
struct CommandError : std::runtime_error {
    CommandError(const std::string& message, int code = kExitFailed)
        : std::runtime_error(message), code(code) {}
    int code;
};

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The options every device command shares, and the emulated device when asked for.
class DeviceCommand {
public:
    DeviceCommand(const char* description, QStringList arguments)
        : arguments_(std::move(arguments)) {
        parser_.setApplicationDescription(description);
        parser_.addHelpOption();
        parser_.addOption(emulate_);
        parser_.addOption(device_);
    }

    QCommandLineParser& Parser() { return parser_; }

    // Parses the arguments; plugs in the emulated device when asked for.
    void Start() {
        const std::optional<std::string> emulate = TakeEmulate();
        if (!parser_.parse(arguments_))
            throw CommandError(parser_.errorText().toStdString(), kExitUsage);
        if (parser_.isSet("help")) {
            QTextStream(stdout) << parser_.helpText();
            throw CommandError("", kExitOk);
        }
        if (emulate) {
            Velmar210Config config;
            config.memoryFile = *emulate;
            try {
                session_ = std::make_unique<EmulationSession>(config);
            } catch (const std::exception& e) {
                throw CommandError(std::string("cannot start the emulated device: ") + e.what());
            }
        }
    }

    // The device to use: --device, else the last present DFU interface whose
    // description can be read (the one the updater would pick).
    DfuInterfaceInfo Device() {
        const std::vector<DfuInterfaceInfo> present = CurrentUsbBackend().Enumerate();
        const std::string wanted = parser_.value(device_).toStdString();
        const DfuInterfaceInfo* chosen = nullptr;
        std::string unreadable;
        for (const DfuInterfaceInfo& info : present) {
            if (!wanted.empty() ? SameDevicePath(info.path, wanted) : info.description.has_value())
                chosen = &info;
            if (!info.openError.empty())
                unreadable = info.path + ": " + info.openError;
        }
        if (chosen)
            return *chosen;
        if (!wanted.empty())
            throw CommandError("no DFU-mode device with the path " + wanted +
                               " (see 'velmar-dfu list')");
        if (!unreadable.empty())
            throw CommandError("cannot open the DFU-mode device " + unreadable);
        throw CommandError("no Velmar210 in DFU mode is connected: plug it in, or use --emulate");
    }

private:
    std::optional<std::string> TakeEmulate() {
        std::vector<std::string> storage;
        for (const QString& a : arguments_)
            storage.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        std::optional<std::string> emulate = TakeEmulateOption(argc, argv.data());
        arguments_.clear();
        for (int i = 0; i < argc; ++i)
            arguments_ << QString::fromStdString(argv[i]);
        return emulate;
    }

    QStringList arguments_;
    QCommandLineParser parser_;
    QCommandLineOption emulate_{"emulate",
                                "Use an emulated Velmar210 instead of USB hardware; "
                                "--emulate=FILE keeps its memory in FILE across runs."};
    QCommandLineOption device_{"device", "Device path, as 'velmar-dfu list' shows it.", "path"};
    std::unique_ptr<EmulationSession> session_;
};

// An image handle released when it goes out of scope.
class Image {
public:
    explicit Image(DfuHandle handle = 0) : handle_(handle) {}
    ~Image() {
        if (handle_)
            STDFUFILES_DestroyImage(&handle_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    DfuHandle get() const { return handle_; }
    DfuHandle* out() { return &handle_; }

private:
    DfuHandle handle_;
};

class Mapping {
public:
    explicit Mapping(const std::string& path) {
        if (DfuResult r = STDFUPRT_CreateMappingFromDevice(path, &mapping_, &count_);
            r != STDFU_NOERROR)
            throw CommandError("cannot read the memory layout of " + path + " (" + Hex(r) + ")");
    }
    ~Mapping() { STDFUPRT_DestroyMapping(&mapping_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const DfuMapping* For(std::uint8_t alternate) const {
        for (std::uint32_t i = 0; i < count_; ++i)
            if (mapping_[i].alternate == alternate)
                return &mapping_[i];
        throw CommandError("the device has no alternate setting " + std::to_string(alternate));
    }

private:
    DfuMapping* mapping_ = nullptr;
    std::uint32_t count_ = 0;
};

// Runs one operation with a progress bar on the terminal; throws on failure.
void RunOperation(const std::string& path, std::uint32_t operation, DfuHandle image,
                  const char* label) {
    DfuOperationContext context;
    context.operation = operation;
    context.image = image;
    context.devicePath = path;
    DfuHandle handle = 0;
    if (DfuResult r = STDFUPRT_LaunchOperation(&context, &handle); r != STDFU_NOERROR)
        throw CommandError(std::string(label) + ": cannot start the operation (" + Hex(r) + ")");
    for (;;) {
        STDFUPRT_GetOperationStatus(handle, &context);
        const int filled = context.percent * 30 / 100;
        Err() << '\r' << QString(label).leftJustified(10) << " [" << QString(filled, '#')
              << QString(30 - filled, '.') << "] " << context.percent << '%' << Qt::flush;
        if (context.percent == 100 || context.errorCode != STDFU_NOERROR)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Err() << '\n';
    STDFUPRT_StopOperation(handle, &context);
    if (context.errorCode != STDFU_NOERROR)
        throw CommandError(std::string(label) + " failed: " + context.errorText + " (result " +
                           Hex(context.errorCode) + ")");
}

int Guarded(DeviceCommand& command, const std::function<int(DeviceCommand&)>& body) {
    try {
        command.Start();
        return body(command);
    } catch (const CommandError& e) {
        if (e.what()[0])
            Err() << "velmar-dfu: " << e.what() << '\n' << Qt::flush;
        return e.code;
    }
}

int List(const QStringList& arguments) {
    DeviceCommand command("Lists the DFU-mode devices that are present.", arguments);
    return Guarded(command, [](DeviceCommand&) {
        QTextStream out(stdout);
        const auto present = CurrentUsbBackend().Enumerate();
        if (present.empty())
            out << "No DFU-mode device is present.\n";
        for (const DfuInterfaceInfo& info : present) {
            out << QString::fromStdString(info.path) << "  "
                << QString("%1:%2")
                       .arg(info.vendorId, 4, 16, QChar('0'))
                       .arg(info.productId, 4, 16, QChar('0'))
                << "  "
                << (info.description
                        ? QString::fromStdString(*info.description)
                        : QString("(no readable description%1)")
                              .arg(info.openError.empty()
                                       ? QString()
                                       : ": " + QString::fromStdString(info.openError)))
                << "\n  transfer size " << info.functional.wTransferSize << ", DFU version "
                << QString("0x%1")
                       .arg(info.functional.bcdDFUVersion, 4, 16, QChar('0'))
                       .toUpper()
                       .replace("0X", "0x")
                << '\n';
            for (const DfuAltSetting& alt : info.alternates)
                out << "  alt " << alt.alternate << ": " << QString::fromStdString(alt.name)
                    << '\n';
        }
        return kExitOk;
    });
}

// Reads `ranges` of an alternate setting into a new image.
std::unique_ptr<Image> Read(const std::string& path, std::uint8_t alternate,
                            const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
    auto image = std::make_unique<Image>();
    if (STDFUFILES_CreateImage(image->out(), alternate) != STDFU_NOERROR)
        throw CommandError("cannot create an image");
    for (std::uint32_t rank = 0; rank < ranges.size(); ++rank) {
        std::vector<std::uint8_t> zeros(ranges[rank].second);
        if (STDFUFILES_SetImageElement(image->get(), rank, true,
                                       {ranges[rank].first, ranges[rank].second, zeros.data()}) !=
            STDFU_NOERROR)
            throw CommandError("cannot add the range at " + Hex(ranges[rank].first));
    }
    RunOperation(path, OPERATION_UPLOAD, image->get(), "upload");
    return image;
}

std::vector<std::uint8_t> ElementData(DfuHandle image, std::uint32_t rank) {
    DfuImageElement element;
    if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
        throw CommandError("cannot read element " + std::to_string(rank) + " of the image");
    std::vector<std::uint8_t> data(element.dataSize);
    element.data = data.data();
    if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
        throw CommandError("cannot read element " + std::to_string(rank) + " of the image");
    return data;
}

int Identity(const QStringList& arguments) {
    DeviceCommand command("Reads the serial number and model from the device's identity block.",
                          arguments);
    return Guarded(command, [](DeviceCommand& c) {
        const DfuInterfaceInfo device = c.Device();
        auto image = Read(device.path, 1, {{kIdentityAddress, kIdentitySize}});
        const std::vector<std::uint8_t> block = ElementData(image->get(), 0);
        // Serial: bytes 0..7 up to a zero byte; model: from byte 10 up to a zero
        // byte, without the 0xFF bytes of erased flash.
        std::string serial, model;
        for (std::size_t i = 0; i < 8 && i < block.size() && block[i] != 0; ++i)
            serial.push_back(static_cast<char>(block[i]));
        for (std::size_t i = 10; i < block.size() && block[i] != 0; ++i)
            if (block[i] != 0xFF)
                model.push_back(static_cast<char>(block[i]));
        QTextStream(stdout) << "Serial: " << QString::fromLatin1(serial.c_str()) << '\n'
                            << "Model: " << QString::fromLatin1(model.c_str()) << '\n';
        return kExitOk;
    });
}

std::pair<std::uint32_t, std::uint32_t> ParseRange(const QString& text) {
    const QStringList parts = text.split(':');
    bool okAddress = false, okLength = false;
    const std::uint32_t address = parts.size() == 2 ? parts[0].toUInt(&okAddress, 0) : 0;
    const std::uint32_t length = parts.size() == 2 ? parts[1].toUInt(&okLength, 0) : 0;
    if (!okAddress || !okLength || length == 0)
        throw CommandError(
            "'" + text.toStdString() + "' is not a range ADDRESS:LENGTH (for example 0x3FB000:20)",
            kExitUsage);
    return {address, length};
}

void WriteFile(const QString& name, const std::vector<std::uint8_t>& data) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) !=
            static_cast<qint64>(data.size()) ||
        !file.flush())
        throw CommandError("cannot write " + name.toStdString() + ": " +
                           file.errorString().toStdString());
}

int Upload(const QStringList& arguments) {
    DeviceCommand command(
        "Reads device memory into FILE: the raw bytes of one range, or a DfuSe file of every "
        "range when FILE ends in .dfu.",
        arguments);
    QCommandLineOption alt({"a", "alt"}, "Alternate setting (memory) to read.", "number", "1");
    QCommandLineOption output({"o", "output"}, "File to write.", "file");
    command.Parser().addOption(alt);
    command.Parser().addOption(output);
    command.Parser().addPositionalArgument("ranges", "ADDRESS:LENGTH, one or more.",
                                           "ADDRESS:LENGTH...");
    return Guarded(command, [&](DeviceCommand& c) {
        QCommandLineParser& p = c.Parser();
        bool ok = false;
        const unsigned alternate = p.value(alt).toUInt(&ok, 0);
        if (!ok || alternate > 255)
            throw CommandError("--alt needs a number from 0 to 255", kExitUsage);
        const QString file = p.value(output);
        if (file.isEmpty())
            throw CommandError("say where to write with -o FILE", kExitUsage);
        if (p.positionalArguments().isEmpty())
            throw CommandError("say what to read: ADDRESS:LENGTH", kExitUsage);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (const QString& r : p.positionalArguments())
            ranges.push_back(ParseRange(r));
        const bool dfuse = file.endsWith(".dfu", Qt::CaseInsensitive);
        if (!dfuse && ranges.size() != 1)
            throw CommandError("several ranges need a DfuSe output file (-o NAME.dfu)", kExitUsage);

        const DfuInterfaceInfo device = c.Device();
        auto image = Read(device.path, static_cast<std::uint8_t>(alternate), ranges);
        if (!dfuse) {
            WriteFile(file, ElementData(image->get(), 0));
            return kExitOk;
        }
        DfuHandle out = 0;
        if (STDFUFILES_CreateNewDFUFile(file.toStdString(), &out, 0, 0, 0) != STDFU_NOERROR)
            throw CommandError("cannot create " + file.toStdString());
        const DfuResult appended = STDFUFILES_AppendImageToDFUFile(out, image->get());
        const DfuResult closed = STDFUFILES_CloseDFUFile(out);
        if (appended != STDFU_NOERROR || closed != STDFU_NOERROR)
            throw CommandError("cannot write " + file.toStdString());
        return kExitOk;
    });
}

int Download(const QStringList& arguments) {
    DeviceCommand command(
        "Erases and programs the device from a DfuSe file, image by image; --verify reads it "
        "back.",
        arguments);
    QCommandLineOption verify("verify", "Read the memory back and compare it with the file.");
    command.Parser().addOption(verify);
    command.Parser().addPositionalArgument("file", "The DfuSe file to write.", "FILE.dfu");
    return Guarded(command, [&](DeviceCommand& c) {
        const QStringList files = c.Parser().positionalArguments();
        if (files.size() != 1)
            throw CommandError("give exactly one DfuSe file", kExitUsage);
        const std::string name = files[0].toStdString();
        if (!QFile::exists(files[0]))
            throw CommandError("no such file: " + name);
        DfuHandle file = 0;
        std::uint8_t count = 0;
        if (DfuResult r =
                STDFUFILES_OpenExistingDFUFile(name, &file, nullptr, nullptr, nullptr, &count);
            r != STDFU_NOERROR)
            throw CommandError("cannot use " + name + " as a DfuSe file (" + Hex(r) + ")");
        std::vector<std::unique_ptr<Image>> images;
        for (int i = 0; i < count; ++i) {
            images.push_back(std::make_unique<Image>());
            if (STDFUFILES_ReadImageFromDFUFile(file, i, images.back()->out()) != STDFU_NOERROR) {
                STDFUFILES_CloseDFUFile(file);
                throw CommandError("cannot read image " + std::to_string(i) + " of " + name);
            }
        }
        STDFUFILES_CloseDFUFile(file);

        const DfuInterfaceInfo device = c.Device();
        const Mapping mapping(device.path);
        for (const auto& image : images) {
            std::uint8_t alternate = 0;
            STDFUFILES_GetImageAlternate(image->get(), &alternate);
            const DfuMapping* target = mapping.For(alternate);
            Image erase, upgrade;
            STDFUFILES_DuplicateImage(image->get(), erase.out());
            STDFUFILES_DuplicateImage(image->get(), upgrade.out());
            if (DfuResult r =
                    STDFUFILES_FilterImageForOperation(erase.get(), target, OPERATION_ERASE, false);
                r != STDFU_NOERROR ||
                (r = STDFUFILES_FilterImageForOperation(upgrade.get(), target, OPERATION_UPGRADE,
                                                        false)) != STDFU_NOERROR)
                throw CommandError("the image for alternate setting " + std::to_string(alternate) +
                                   " does not fit the device's memory \"" + target->name + "\" (" +
                                   Hex(r) + ")");
            RunOperation(device.path, OPERATION_ERASE, erase.get(), "erase");
            RunOperation(device.path, OPERATION_UPGRADE, upgrade.get(), "download");
            if (!c.Parser().isSet(verify))
                continue;
            std::uint32_t elements = 0;
            STDFUFILES_GetImageNbElement(upgrade.get(), &elements);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            for (std::uint32_t rank = 0; rank < elements; ++rank) {
                DfuImageElement e;
                STDFUFILES_GetImageElement(upgrade.get(), rank, &e);
                if (e.dataSize > 0)
                    ranges.push_back({e.address, e.dataSize});
            }
            auto readBack = Read(device.path, alternate, ranges);
            for (std::uint32_t rank = 0, k = 0; rank < elements; ++rank) {
                const std::vector<std::uint8_t> want = ElementData(upgrade.get(), rank);
                if (want.empty())
                    continue;
                const std::vector<std::uint8_t> got = ElementData(readBack->get(), k++);
                for (std::size_t i = 0; i < want.size(); ++i)
                    if (got.at(i) != want[i])
                        throw CommandError(
                            "verify failed: the device holds " + Hex(got[i]) + " at " +
                            Hex(static_cast<std::uint32_t>(ranges[k - 1].first + i)) +
                            ", the file " + Hex(want[i]));
            }
            Err() << "verified\n";
        }
        return kExitOk;
    });
}

const RegisterCommand kList{{"list", "List the DFU-mode devices that are present", List}};
const RegisterCommand kIdentity{
    {"identity", "Read the serial number and model of the device", Identity}};
const RegisterCommand kUpload{{"upload", "Read device memory into a file", Upload}};
const RegisterCommand kDownload{
    {"download", "Erase and program the device from a DfuSe file", Download}};

}  // namespace
}  // namespace velmar::dfutool

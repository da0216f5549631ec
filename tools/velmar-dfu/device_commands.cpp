// The velmar-dfu commands that talk to a device: list, identity, upload and
// download.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "device_session.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/file_bytes.h"
#include "platform/hex_text.h"
#include "platform/velmar210_identity.h"

namespace velmar::dfutool {
namespace {

// A DfuSe file cannot exceed a 32-bit image size plus its suffix.
constexpr std::uint64_t kMaxDfuseFileSize = std::uint64_t{UINT32_MAX} + dfuse::kSuffixSize;

const cli::Option kJson{{"json"}, "print JSON instead of text"};

void PrintJson(const QJsonDocument& document) {
    const QByteArray json = document.toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
}

// A USB id as the text shows it: four lower-case hexadecimal digits, "1209".
QString UsbIdText(std::uint16_t id) {
    return QString::asprintf("%04x", static_cast<unsigned>(id));
}

QJsonObject DeviceJson(const DfuInterfaceInfo& info) {
    QJsonArray alternates;
    for (const DfuAltSetting& alt : info.alternates)
        alternates.append(
            QJsonObject{{"alternate", alt.alternate}, {"name", QString::fromStdString(alt.name)}});
    QJsonObject device{{"path", QString::fromStdString(info.path)},
                       {"vendor", UsbIdText(info.vendorId)},
                       {"product", UsbIdText(info.productId)},
                       {"serial", QString::fromStdString(info.serial)},
                       {"transferSize", info.functional.wTransferSize},
                       {"dfuVersion", info.functional.bcdDFUVersion},
                       {"alternates", alternates}};
    if (info.description)
        device["description"] = QString::fromStdString(*info.description);
    if (!info.openError.empty())
        device["openError"] = QString::fromStdString(info.openError);
    return device;
}

int List(cli::Invocation& invocation) {
    const DeviceSession session(invocation);
    const auto present = PresentDevices();
    if (invocation.IsSet("json")) {
        QJsonArray devices;
        for (const DfuInterfaceInfo& info : present)
            devices.append(DeviceJson(info));
        PrintJson(QJsonDocument(QJsonObject{{"devices", devices}}));
        return cli::kExitSuccess;
    }
    if (present.empty())
        std::printf("No DFU-mode device is present.\n");
    for (const DfuInterfaceInfo& info : present) {
        std::printf("%s\n  transfer size %u, DFU version %s\n", DeviceLine(info).c_str(),
                    info.functional.wTransferSize,
                    HexText(info.functional.bcdDFUVersion, 4).c_str());
        for (const DfuAltSetting& alt : info.alternates)
            std::printf("  alt %u: %s\n", alt.alternate, alt.name.c_str());
    }
    return cli::kExitSuccess;
}

// Reads `ranges` of an alternate setting into a new image, after checking them
// against the device's memory layout.
std::unique_ptr<Image> Read(const DeviceSession& session, const std::string& path,
                            std::uint8_t alternate, const std::vector<MemoryRange>& ranges) {
    {
        const Mapping mapping(path);
        CheckRanges(mapping.For(alternate), ranges, kSectorReadable);
    }
    auto image = std::make_unique<Image>();
    if (STDFUFILES_CreateImage(image->out(), alternate) != STDFU_NOERROR)
        throw cli::Failure("cannot create an image");
    std::uint64_t total = 0;
    for (std::uint32_t rank = 0; rank < ranges.size(); ++rank) {
        std::vector<std::uint8_t> zeros(ranges[rank].length);
        if (STDFUFILES_SetImageElement(image->get(), rank, true,
                                       {ranges[rank].address, ranges[rank].length, zeros.data()}) !=
            STDFU_NOERROR)
            throw cli::Failure("cannot add the range at " + HexText(ranges[rank].address));
        total += ranges[rank].length;
    }
    session.Run(path, OPERATION_UPLOAD, image->get(), "upload", total);
    return image;
}

int Identity(cli::Invocation& invocation) {
    const DeviceSession session(invocation);
    const DfuInterfaceInfo device = session.Device();
    auto image = Read(session, device.path, device_memory::kTarget,
                      {{Velmar210Identity::kAddress, Velmar210Identity::kSize}});
    const auto [serial, model] = Velmar210Identity::Decode(ElementData(image->get(), 0));
    if (invocation.IsSet("json")) {
        PrintJson(QJsonDocument(QJsonObject{{"device", QString::fromStdString(device.path)},
                                            {"usbSerial", QString::fromStdString(device.serial)},
                                            {"serial", QString::fromLatin1(serial.c_str())},
                                            {"model", QString::fromLatin1(model.c_str())}}));
        return cli::kExitSuccess;
    }
    std::printf("Serial: %s\nModel: %s\n", serial.c_str(), model.c_str());
    return cli::kExitSuccess;
}

int Upload(cli::Invocation& invocation) {
    bool ok = false;
    const unsigned alternate = invocation.Value("alt").toUInt(&ok, 0);
    if (!ok || alternate > 255)
        throw cli::UsageError("--alt needs a number from 0 to 255");
    const QString file = invocation.Value("output");
    if (file.isEmpty())
        throw cli::UsageError("say where to write with -o FILE ('-' for standard output)");
    if (invocation.Positional().isEmpty())
        throw cli::UsageError("say what to read: ADDRESS:LENGTH");
    std::vector<MemoryRange> ranges;
    for (const QString& r : invocation.Positional())
        ranges.push_back(ParseRange(r));
    const bool dfuse = file.endsWith(".dfu", Qt::CaseInsensitive);
    if (!dfuse && ranges.size() != 1)
        throw cli::UsageError("several ranges need a DfuSe output file (-o NAME.dfu)");

    const DeviceSession session(invocation);
    const DfuInterfaceInfo device = session.Device();
    auto image = Read(session, device.path, static_cast<std::uint8_t>(alternate), ranges);
    cli::OutputFile out(file);
    if (!dfuse) {
        if (const int error = WriteFileBytes(out.Path(), ElementData(image->get(), 0)); error != 0)
            throw cli::Failure("cannot write " + file.toStdString() + ": " + std::strerror(error));
        out.Commit();
        return cli::kExitSuccess;
    }
    DfuHandle handle = 0;
    if (STDFUFILES_CreateNewDFUFile(out.Path(), &handle, 0, 0, 0) != STDFU_NOERROR)
        throw cli::Failure("cannot create " + file.toStdString());
    const DfuResult appended = STDFUFILES_AppendImageToDFUFile(handle, image->get());
    const DfuResult closed = STDFUFILES_CloseDFUFile(handle);
    if (appended != STDFU_NOERROR || closed != STDFU_NOERROR)
        throw cli::Failure("cannot write " + file.toStdString());
    out.Commit();
    return cli::kExitSuccess;
}

// The images of a DfuSe file, after the file reader's checks: a damaged file
// is refused with the check that failed.
std::vector<std::unique_ptr<Image>> ReadImages(const cli::InputFile& in) {
    const std::string name = in.Name().toStdString();
    const FileBytes read = ReadFileBytes(in.Path(), kMaxDfuseFileSize);
    if (read.error == ENOENT)
        throw cli::Failure("no such file: " + name);
    if (read.error != 0)
        throw cli::Failure("cannot read " + name + ": " + std::strerror(read.error));
    if (const auto parsed = ParseDfuse(read.bytes); !parsed)
        throw cli::Failure("cannot use " + name + " as a DfuSe file: " + parsed.error().message);

    DfuHandle file = 0;
    std::uint8_t count = 0;
    if (DfuResult r =
            STDFUFILES_OpenExistingDFUFile(in.Path(), &file, nullptr, nullptr, nullptr, &count);
        r != STDFU_NOERROR)
        throw cli::Failure("cannot use " + name + " as a DfuSe file (" + HexText(r) + ")");
    std::vector<std::unique_ptr<Image>> images;
    for (int i = 0; i < count; ++i) {
        images.push_back(std::make_unique<Image>());
        if (STDFUFILES_ReadImageFromDFUFile(file, i, images.back()->out()) != STDFU_NOERROR) {
            STDFUFILES_CloseDFUFile(file);
            throw cli::Failure("cannot read image " + std::to_string(i) + " of " + name);
        }
    }
    STDFUFILES_CloseDFUFile(file);
    return images;
}

std::uint64_t ImageBytes(DfuHandle image) {
    std::uint32_t elements = 0;
    STDFUFILES_GetImageNbElement(image, &elements);
    std::uint64_t total = 0;
    for (std::uint32_t rank = 0; rank < elements; ++rank) {
        DfuImageElement e;
        STDFUFILES_GetImageElement(image, rank, &e);
        total += e.dataSize;
    }
    return total;
}

void Verify(const DeviceSession& session, const std::string& path, std::uint8_t alternate,
            DfuHandle upgrade) {
    std::uint32_t elements = 0;
    STDFUFILES_GetImageNbElement(upgrade, &elements);
    std::vector<MemoryRange> ranges;
    for (std::uint32_t rank = 0; rank < elements; ++rank) {
        DfuImageElement e;
        STDFUFILES_GetImageElement(upgrade, rank, &e);
        if (e.dataSize > 0)
            ranges.push_back({e.address, e.dataSize});
    }
    auto readBack = Read(session, path, alternate, ranges);
    for (std::uint32_t rank = 0, k = 0; rank < elements; ++rank) {
        const std::vector<std::uint8_t> want = ElementData(upgrade, rank);
        if (want.empty())
            continue;
        const std::vector<std::uint8_t> got = ElementData(readBack->get(), k++);
        for (std::size_t i = 0; i < want.size(); ++i)
            if (got.at(i) != want[i])
                throw cli::Failure("verify failed: the device holds " + HexText(got[i], 2) +
                                   " at " + HexText(ranges[k - 1].address + i) + ", the file " +
                                   HexText(want[i], 2));
    }
    std::fprintf(stderr, "verified\n");
}

// One image for each alternate setting, in the order the file names them: the
// elements of all its images. Erased as one, each sector is erased once and
// before anything of that memory is written, and data of two images for the
// same place is refused as an overlap.
std::vector<std::unique_ptr<Image>> MergeByAlternate(
    const std::vector<std::unique_ptr<Image>>& images) {
    std::vector<std::pair<std::uint8_t, std::unique_ptr<Image>>> merged;
    for (const auto& image : images) {
        std::uint8_t alternate = 0;
        STDFUFILES_GetImageAlternate(image->get(), &alternate);
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const auto& m) { return m.first == alternate; });
        if (same == merged.end()) {
            merged.emplace_back(alternate, std::make_unique<Image>());
            STDFUFILES_DuplicateImage(image->get(), merged.back().second->out());
            continue;
        }
        const DfuHandle into = same->second->get();
        std::uint32_t count = 0, added = 0;
        STDFUFILES_GetImageNbElement(image->get(), &added);
        for (std::uint32_t rank = 0; rank < added; ++rank) {
            std::vector<std::uint8_t> data = ElementData(image->get(), rank);
            DfuImageElement element;
            STDFUFILES_GetImageElement(image->get(), rank, &element);
            element.data = data.data();
            STDFUFILES_GetImageNbElement(into, &count);
            if (STDFUFILES_SetImageElement(into, count, true, element) != STDFU_NOERROR)
                throw cli::Failure("cannot gather the images for alternate setting " +
                                   std::to_string(alternate));
        }
    }
    std::vector<std::unique_ptr<Image>> result;
    for (auto& [alternate, image] : merged)
        result.push_back(std::move(image));
    return result;
}

int Download(cli::Invocation& invocation) {
    const QStringList files = invocation.Positional();
    if (files.size() != 1)
        throw cli::UsageError("give exactly one DfuSe file");
    const cli::InputFile in(files[0]);
    const std::vector<std::unique_ptr<Image>> images = MergeByAlternate(ReadImages(in));

    const DeviceSession session(invocation);
    const DfuInterfaceInfo device = session.Device();
    const Mapping mapping(device.path);
    for (const auto& image : images) {
        std::uint8_t alternate = 0;
        STDFUFILES_GetImageAlternate(image->get(), &alternate);
        const DfuMapping& target = mapping.For(alternate);
        Image erase, upgrade;
        STDFUFILES_DuplicateImage(image->get(), erase.out());
        STDFUFILES_DuplicateImage(image->get(), upgrade.out());
        // The erase becomes one element for each sector the image touches.
        if (DfuResult r =
                STDFUFILES_FilterImageForOperation(erase.get(), &target, OPERATION_ERASE, false);
            r != STDFU_NOERROR ||
            (r = STDFUFILES_FilterImageForOperation(upgrade.get(), &target, OPERATION_UPGRADE,
                                                    false)) != STDFU_NOERROR)
            throw cli::Failure("the image for alternate setting " + std::to_string(alternate) +
                               " does not fit the device's memory \"" + target.name + "\" (" +
                               HexText(r) + ")");
        const std::uint64_t bytes = ImageBytes(upgrade.get());
        session.Run(device.path, OPERATION_ERASE, erase.get(), "erase", bytes);
        session.Run(device.path, OPERATION_UPGRADE, upgrade.get(), "download", bytes);
        if (invocation.IsSet("verify"))
            Verify(session, device.path, alternate, upgrade.get());
    }
    return cli::kExitSuccess;
}

const cli::CommandRegistrar kList({"list",
                                   "list the DFU-mode devices that are present",
                                   {},
                                   "Lists the DFU-mode devices that are present: path, USB ids, "
                                   "USB serial number, description and memories.",
                                   {kJson},
                                   List});
const cli::CommandRegistrar kIdentity({"identity",
                                       "read the serial number and model of the device",
                                       {},
                                       "Reads the serial number and model from the device's "
                                       "identity block.",
                                       {kJson},
                                       Identity});
const cli::CommandRegistrar kUpload(
    {"upload",
     "read device memory into a file",
     "-o FILE ADDRESS:LENGTH...",
     "Reads device memory into FILE: the raw bytes of one range, or a DfuSe file of every\n"
     "range when FILE ends in .dfu. Ranges outside the memory are refused before anything\n"
     "is read.",
     {{{"a", "alt"}, "alternate setting (memory) to read", "N", "1"},
      {{"o", "output"}, "the file to write; '-' is standard output", "FILE"}},
     Upload});
const cli::CommandRegistrar kDownload(
    {"download",
     "erase and program the device from a DfuSe file",
     "FILE.dfu",
     "Erases and programs the device from a DfuSe file, image by image.",
     {{{"verify"}, "read the memory back and compare it with the file"}},
     Download});

}  // namespace
}  // namespace velmar::dfutool

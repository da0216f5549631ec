// velmar-dfu file-info and file-make: read and build DfuSe files.
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstring>

#include "command_registry.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/file_bytes.h"

namespace velmar::dfutool {
namespace {

// A DfuSe file cannot exceed a 32-bit image size plus its suffix.
constexpr std::uint64_t kMaxDfuseFileSize = std::uint64_t{UINT32_MAX} + dfuse::kSuffixSize;

QString Hex(std::uint32_t value, int digits = 8) {
    return "0x" + QString::number(value, 16).toUpper().rightJustified(digits, '0');
}

int Fail(const QString& command, const QString& message, int code = kExitFailed) {
    QTextStream(stderr) << "velmar-dfu " << command << ": " << message << '\n';
    return code;
}

// Parses the command line; on --help prints it and returns kExitOk, on an error
// returns kExitUsage; otherwise -1.
int Parse(QCommandLineParser& parser, const QStringList& arguments, const QString& command) {
    parser.addHelpOption();
    if (!parser.parse(arguments))
        return Fail(command, parser.errorText(), kExitUsage);
    if (parser.isSet("help")) {
        QTextStream(stdout) << parser.helpText();
        return kExitOk;
    }
    return -1;
}

QJsonObject ToJson(const QString& path, std::size_t fileSize, const DfuseFile& file) {
    QJsonArray targets;
    for (const DfuseImage& image : file.images) {
        QJsonArray elements;
        for (const DfuseElement& element : image.elements)
            elements.append(QJsonObject{{"address", static_cast<qint64>(element.address)},
                                        {"size", static_cast<qint64>(element.size)}});
        targets.append(QJsonObject{{"alternate", image.alternate},
                                   {"name", QString::fromStdString(image.name)},
                                   {"elements", elements}});
    }
    return QJsonObject{{"file", path},
                       {"size", static_cast<qint64>(fileSize)},
                       {"vendor", file.vendor},
                       {"product", file.product},
                       {"release", file.release},
                       {"imageSize", static_cast<qint64>(fileSize - dfuse::kSuffixSize)},
                       {"targets", targets}};
}

void PrintText(QTextStream& out, const QString& path, std::size_t fileSize, const DfuseFile& file) {
    out << path << ": DfuSe file, " << fileSize << " bytes\n";
    out << "  prefix: version " << dfuse::kPrefixVersion << ", image size "
        << fileSize - dfuse::kSuffixSize << ", " << file.images.size() << " target(s)\n";
    out << "  suffix: vendor " << Hex(file.vendor, 4) << ", product " << Hex(file.product, 4)
        << ", release " << Hex(file.release, 4) << ", bcdDFU " << Hex(dfuse::kBcdDfu, 4)
        << ", CRC correct\n";
    for (std::size_t t = 0; t < file.images.size(); ++t) {
        const DfuseImage& image = file.images[t];
        out << "  target " << t << ": alternate " << image.alternate << ", name \""
            << QString::fromStdString(image.name) << "\", " << image.elements.size()
            << " element(s)\n";
        for (std::size_t e = 0; e < image.elements.size(); ++e) {
            const DfuseElement& element = image.elements[e];
            out << "    element " << e << ": " << Hex(element.address) << ", " << element.size
                << " bytes";
            if (element.size > 0)
                out << " (to " << Hex(element.address + element.size - 1) << ')';
            out << '\n';
        }
    }
}

int FileInfo(const QStringList& arguments) {
    const QString command = "file-info";
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Checks a DfuSe file and prints its prefix, targets and elements.\n"
        "Exits with 1 and the failed check when the file is damaged.");
    parser.addOption({"json", "Print JSON instead of text."});
    parser.addPositionalArgument("FILE", "The DfuSe file.");
    if (const int exit = Parse(parser, arguments, command); exit >= 0)
        return exit;
    if (parser.positionalArguments().size() != 1)
        return Fail(command, "expected one FILE (see --help)", kExitUsage);

    const QString path = parser.positionalArguments().first();
    const FileBytes read = ReadFileBytes(path.toStdString(), kMaxDfuseFileSize);
    if (read.error != 0)
        return Fail(command, path + ": " + QString::fromLocal8Bit(std::strerror(read.error)));
    const auto parsed = ParseDfuse(read.bytes);
    if (!parsed)
        return Fail(command, path + ": " + QString::fromStdString(parsed.error().message));

    QTextStream out(stdout);
    if (parser.isSet("json"))
        out << QJsonDocument(ToJson(path, read.bytes.size(), parsed.value())).toJson();
    else
        PrintText(out, path, read.bytes.size(), parsed.value());
    return kExitOk;
}

int FileMake(const QStringList& arguments) {
    const QString command = "file-make";
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Builds a DfuSe file of one target whose elements are whole files placed at\n"
        "the given start addresses (hexadecimal with 0x, or decimal).");
    parser.addOption({"alt", "Alternate setting (target) of the image, 0..255.", "N", "1"});
    parser.addOption({"name", "Name of the target.", "TEXT"});
    parser.addOption({{"o", "output"}, "The DfuSe file to write.", "OUT.dfu"});
    parser.addPositionalArgument("ADDR:FILE", "A file and its start address.", "ADDR:FILE...");
    if (const int exit = Parse(parser, arguments, command); exit >= 0)
        return exit;
    if (!parser.isSet("output"))
        return Fail(command, "missing -o OUT.dfu (see --help)", kExitUsage);
    bool ok = false;
    const uint alternate = parser.value("alt").toUInt(&ok, 0);
    if (!ok || alternate > 255)
        return Fail(command, "--alt must be 0..255, not '" + parser.value("alt") + "'", kExitUsage);

    DfuseFile file;
    DfuseImage image{static_cast<std::uint8_t>(alternate), parser.value("name").toStdString(), {}};
    for (const QString& argument : parser.positionalArguments()) {
        const qsizetype colon = argument.indexOf(':');
        const uint address = colon > 0 ? argument.left(colon).toUInt(&ok, 0) : 0;
        if (colon <= 0 || !ok || colon + 1 == argument.size())
            return Fail(command, "expected ADDR:FILE, not '" + argument + "'", kExitUsage);
        const QString path = argument.mid(colon + 1);
        FileBytes read = ReadFileBytes(path.toStdString(), UINT32_MAX);
        if (read.error != 0)
            return Fail(command, path + ": " + QString::fromLocal8Bit(std::strerror(read.error)));
        const auto size = static_cast<std::uint32_t>(read.bytes.size());
        image.elements.push_back({address, size, std::move(read.bytes)});
    }
    file.images.push_back(std::move(image));

    const auto bytes = SerializeDfuse(file);
    if (!bytes)
        return Fail(command, QString::fromStdString(bytes.error().message));
    const QString output = parser.value("output");
    if (const int error = WriteFileBytes(output.toStdString(), bytes.value()); error != 0)
        return Fail(command, output + ": " + QString::fromLocal8Bit(std::strerror(error)));
    return kExitOk;
}

const RegisterCommand kFileInfo{
    {"file-info", "Check a DfuSe file and print its targets and elements", FileInfo}};
const RegisterCommand kFileMake{
    {"file-make", "Build a DfuSe file from files and start addresses", FileMake}};

}  // namespace
}  // namespace velmar::dfutool

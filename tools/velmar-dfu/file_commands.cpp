// velmar-dfu file-info and file-make: read and build DfuSe files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstring>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/file_bytes.h"
#include "platform/hex_text.h"

namespace velmar::dfutool {
namespace {

// A DfuSe file cannot exceed a 32-bit image size plus its suffix.
constexpr std::uint64_t kMaxDfuseFileSize = std::uint64_t{UINT32_MAX} + dfuse::kSuffixSize;

// The default of 8 digits suits 32-bit addresses; the 16-bit ids pass 4.
QString Hex(std::uint32_t value, int digits = 8) {
    return QString::fromStdString(HexText(value, digits));
}

// Addresses and sizes are widened to qint64 so that values above 0x7FFFFFFF stay positive:
// 0x90000000 becomes 2415919104. JSON has no hexadecimal numbers, so they appear in decimal here,
// unlike in PrintText.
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
    // The image size is derived from the file size, not taken from a parsed field. The subtraction
    // is unsigned, so the file must be at least as long as its suffix.
    return QJsonObject{{"file", path},
                       {"size", static_cast<qint64>(fileSize)},
                       {"vendor", file.vendor},
                       {"product", file.product},
                       {"release", file.release},
                       {"imageSize", static_cast<qint64>(fileSize - dfuse::kSuffixSize)},
                       {"targets", targets}};
}

// Expects a file that ParseDfuse has accepted: the prefix version, bcdDFU and "CRC correct" are
// fixed output, not values held in `file`.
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
            // The end shown is the last byte itself: 16 bytes at 0x08000000 run to 0x0800000F. An
            // empty element has no last byte, and the subtraction would give the address before
            // its start.
            if (element.size > 0)
                out << " (to " << Hex(element.address + element.size - 1) << ')';
            out << '\n';
        }
    }
}

// Reads and parses the whole file before printing, so a damaged file yields only the error and no
// partial listing.
int FileInfo(cli::Invocation& invocation) {
    if (invocation.Positional().size() != 1)
        throw cli::UsageError("expected one FILE");
    // Path() is what gets read, Name() what messages and output show. The object stays alive until
    // the function returns.
    const cli::InputFile in(invocation.Positional().first());
    const QString path = in.Name();
    const FileBytes read = ReadFileBytes(in.Path(), kMaxDfuseFileSize);
    if (read.error != 0)
        throw cli::Failure("file-info: " + path.toStdString() + ": " + std::strerror(read.error));
    const auto parsed = ParseDfuse(read.bytes);
    if (!parsed)
        throw cli::Failure("file-info: " + path.toStdString() + ": " + parsed.error().message);

    // Output is buffered in the stream and flushed when it is destroyed at the return.
    QTextStream out(stdout);
    if (invocation.IsSet("json"))
        out << QJsonDocument(ToJson(path, read.bytes.size(), parsed.value())).toJson();
    else
        PrintText(out, path, read.bytes.size(), parsed.value());
    return cli::kExitSuccess;
}

// Works in the order options, input files, serializing, output, so a bad argument or an unreadable
// input ends the command before the OutputFile is created.
int FileMake(cli::Invocation& invocation) {
    if (!invocation.IsSet("output"))
        throw cli::UsageError("missing -o OUT.dfu");
    bool ok = false;
    // Base 0 accepts 0x10 as well as 16. The limit protects the cast to eight bits below, which
    // would turn 300 into 44.
    const uint alternate = invocation.Value("alt").toUInt(&ok, 0);
    if (!ok || alternate > 255)
        throw cli::UsageError("--alt must be 0..255, not '" +
                              invocation.Value("alt").toStdString() + "'");

    DfuseFile file;
    DfuseImage image{
        static_cast<std::uint8_t>(alternate), invocation.Value("name").toStdString(), {}};
    for (const QString& argument : invocation.Positional()) {
        // Only the first colon separates, so a file name may contain more: "0x8000:a:b" places the
        // file "a:b" at 0x8000.
        const qsizetype colon = argument.indexOf(':');
        const uint address = colon > 0 ? argument.left(colon).toUInt(&ok, 0) : 0;
        // The colon test must stay: without a usable colon nothing is parsed and `ok` still holds
        // true from --alt or the previous argument. The last test refuses an empty file name.
        if (colon <= 0 || !ok || colon + 1 == argument.size())
            throw cli::UsageError("expected ADDR:FILE, not '" + argument.toStdString() + "'");
        const cli::InputFile in(argument.mid(colon + 1));
        // The limit passed here is what lets the size fit the 32-bit field it is cast to below.
        FileBytes read = ReadFileBytes(in.Path(), UINT32_MAX);
        if (read.error != 0)
            throw cli::Failure("file-make: " + in.Name().toStdString() + ": " +
                               std::strerror(read.error));
        const auto size = static_cast<std::uint32_t>(read.bytes.size());
        // The size was taken beforehand because the bytes are moved, not copied, into the element.
        // Elements keep the order of the arguments.
        image.elements.push_back({address, size, std::move(read.bytes)});
    }
    // All elements go into one target. With no ADDR:FILE argument its element list is empty, and
    // SerializeDfuse decides whether that is acceptable.
    file.images.push_back(std::move(image));

    const auto bytes = SerializeDfuse(file);
    if (!bytes)
        throw cli::Failure("file-make: " + bytes.error().message);
    cli::OutputFile out(invocation.Value("output"));
    if (const int error = WriteFileBytes(out.Path(), bytes.value()); error != 0)
        throw cli::Failure("file-make: " + out.Target().toStdString() + ": " +
                           std::strerror(error));
    // Reached only after a complete write; on a write error the throw above leaves the output
    // uncommitted.
    out.Commit();
    return cli::kExitSuccess;
}

// Constructing this object at program start is what registers the command; main never names it, so
// this source must be linked into the program.
const cli::CommandRegistrar kFileInfo(
    {"file-info",
     "check a DfuSe file and print its targets and elements",
     "FILE",
     "Checks a DfuSe file and prints its prefix, targets and elements.\n"
     "Exits with 1 and the failed check when the file is damaged.",
     {{{"json"}, "print JSON instead of text"}},
     FileInfo});
// The fourth text of "alt" is its default, which FileMake parses like a typed value. FileMake
// looks the output up under "output", not "o".
const cli::CommandRegistrar kFileMake(
    {"file-make",
     "build a DfuSe file from files and start addresses",
     "-o OUT.dfu ADDR:FILE...",
     "Builds a DfuSe file of one target whose elements are whole files placed at\n"
     "the given start addresses (hexadecimal with 0x, or decimal).",
     {{{"alt"}, "alternate setting (target) of the image, 0..255", "N", "1"},
      {{"name"}, "name of the target", "TEXT"},
      {{"o", "output"}, "the DfuSe file to write; '-' is standard output", "OUT.dfu"}},
     FileMake});

}  // namespace
}  // namespace velmar::dfutool

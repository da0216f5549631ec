// velmar-db package and velmar-db inspect: build a database package from a
// decrypted camera list, and show and check a package.
#include <QCommandLineParser>
#include <QString>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "dbpackage/c_db.h"
#include "dbpackage/package_builder.h"
#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"

namespace velmar::db {
namespace {

// Far beyond the device's memory; a larger file is no package.
constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// A usage error: said on stderr under the command's name, exit code 2.
int UsageError(const QStringList& arguments, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(arguments.value(0)), message.c_str());
    return 2;
}

int RunPackage(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Builds the database package that the device reads from a decrypted camera list.");
    parser.addPositionalArgument("DECRYPTED.txt", "The decrypted camera list.");
    parser.addPositionalArgument("OUT.bin", "The package file to write.");
    if (const auto exit = ParseCommandLine(parser, arguments))
        return *exit;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return UsageError(arguments, "expected DECRYPTED.txt and OUT.bin, got " +
                                         std::to_string(files.size()) + " arguments");

    const std::string output = files.at(1).toStdString();
    const PackageBuildResult build = BuildPackageFile(files.at(0).toStdString(), output);
    if (build.result != kPackageSuccess)
        return Fail("package: " + std::string(build.result) + ": " + build.detail);
    if (build.endedBy != C_DB::kEndOfFile)
        std::fprintf(stderr,
                     "velmar-db: package: note: %s ends the list at byte %" PRIu64
                     "; the rest of the file is not packaged\n",
                     build.endedBy == C_DB::kFieldTooLong
                         ? "a field longer than 99 characters"
                         : "a field that does not end within 60 000 characters",
                     build.endedAt);
    std::printf("%s: %" PRIu32 " tiles, %" PRIu32 " records, %" PRIu64 " bytes\n", output.c_str(),
                build.tileCount, build.recordCount,
                package::PackageSize(build.tileCount, build.recordCount));
    return 0;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPackageBytes) {
        error = path + " is " + std::to_string(size) + " bytes, more than any package";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

void PrintText(const package::PackageContents& contents, std::size_t fileSize) {
    const package::Header& header = contents.header;
    std::printf("format %" PRIu32 ", %" PRIu32 " tiles, %" PRIu32 " records, %zu bytes\n",
                header.format, header.tileCount, header.recordCount, fileSize);
    std::printf("\ntiles\n%8s  %-28s %7s %10s\n", "#", "key", "records", "offset");
    for (std::size_t i = 0; i < contents.tiles.size(); ++i) {
        const package::IndexEntry& tile = contents.tiles[i];
        std::printf("%8zu  %-28s %7u %10" PRIu32 "\n", i,
                    package::DescribeTileKey(tile.key).c_str(), tile.count, tile.offset);
    }
    std::printf("\nrecords\n%8s %11s %11s %9s %7s %4s %7s %8s\n", "#", "yScaled", "xScaled",
                "direction", "column6", "type", "column5", "sequence");
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const package::RecordEntry& r = contents.records[i];
        std::printf("%8zu %11" PRId32 " %11" PRId32 " %9u %7u %4u %7u %8u\n", i, r.yScaled,
                    r.xScaled, r.direction, r.column6, r.type, r.column5, r.sequence);
    }
}

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

void PrintJson(const std::string& path, const package::PackageCheck& check, std::size_t fileSize) {
    const package::PackageContents& contents = check.contents;
    const package::Header& header = contents.header;
    std::printf("{\n  \"file\": %s,\n  \"size\": %zu,\n", JsonString(path).c_str(), fileSize);
    std::printf("  \"header\": {\"format\": %" PRIu32 ", \"tiles\": %" PRIu32
                ", \"records\": %" PRIu32 "},\n",
                header.format, header.tileCount, header.recordCount);
    std::printf("  \"consistent\": %s,\n  \"problems\": [", check.Consistent() ? "true" : "false");
    for (std::size_t i = 0; i < check.problems.size(); ++i)
        std::printf("%s\n    %s", i ? "," : "", JsonString(check.problems[i]).c_str());
    std::printf("%s],\n  \"tiles\": [", check.problems.empty() ? "" : "\n  ");
    for (std::size_t i = 0; i < contents.tiles.size(); ++i) {
        const package::IndexEntry& tile = contents.tiles[i];
        const auto key = static_cast<std::uint32_t>(tile.key);
        std::printf("%s\n    {\"key\": %" PRId32
                    ", \"yTile\": %d, \"xTile\": %d, \"records\": %u"
                    ", \"offset\": %" PRIu32 "}",
                    i ? "," : "", tile.key, static_cast<std::int16_t>(key >> 16),
                    static_cast<std::int16_t>(key & 0xFFFF), tile.count, tile.offset);
    }
    std::printf("%s],\n  \"records\": [", contents.tiles.empty() ? "" : "\n  ");
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const package::RecordEntry& r = contents.records[i];
        std::printf("%s\n    {\"yScaled\": %" PRId32 ", \"xScaled\": %" PRId32
                    ", \"direction\": %u, \"column6\": %u, \"type\": %u, \"column5\": %u"
                    ", \"sequence\": %u}",
                    i ? "," : "", r.yScaled, r.xScaled, r.direction, r.column6, r.type, r.column5,
                    r.sequence);
    }
    std::printf("%s]\n}\n", contents.records.empty() ? "" : "\n  ");
}

int RunInspect(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Prints a database package's header, tiles and records and checks that they agree.\n"
        "Exits with 1 when the package is inconsistent.");
    const QCommandLineOption json("json", "Print JSON instead of text.");
    parser.addOption(json);
    parser.addPositionalArgument("PACKAGE.bin", "The package file.");
    if (const auto exit = ParseCommandLine(parser, arguments))
        return *exit;
    if (parser.positionalArguments().size() != 1)
        return UsageError(arguments, "expected one package file, got " +
                                         std::to_string(parser.positionalArguments().size()) +
                                         " arguments");

    const std::string path = parser.positionalArguments().at(0).toStdString();
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, bytes, error))
        return Fail("inspect: " + error);
    const package::PackageCheck check = package::ReadPackage(bytes);
    if (parser.isSet(json))
        PrintJson(path, check, bytes.size());
    else
        PrintText(check.contents, bytes.size());
    std::fflush(stdout);
    if (check.Consistent()) {
        if (!parser.isSet(json))
            std::printf("\n%s is consistent\n", path.c_str());
        return 0;
    }
    for (const std::string& problem : check.problems)
        std::fprintf(stderr, "velmar-db: inspect: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
}

const CommandRegistrar packageCommand({"package",
                                       "Build the database package that the device reads.",
                                       RunPackage});
const CommandRegistrar inspectCommand({"inspect", "Show and check a database package.",
                                       RunInspect});

}  // namespace
}  // namespace velmar::db

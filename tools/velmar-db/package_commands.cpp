// velmar-db package and velmar-db inspect: build a database package from a
// decrypted camera list, and show and check a package.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "dbpackage/c_db.h"
#include "dbpackage/package_builder.h"
#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"
#include "dbpackage/update_package.h"

namespace velmar::db {
namespace {

// Far beyond the device's memory; a larger file is no package.
constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

int RunPackage(cli::Invocation& invocation) {
    const QStringList files = invocation.Positional();
    if (files.size() != 2)
        throw cli::UsageError("expected DECRYPTED.txt and OUT.bin, got " +
                              std::to_string(files.size()) + " arguments");

    const cli::InputFile in(files.at(0));
    cli::OutputFile out(files.at(1));
    // By default the list is judged as an update judges it, so that the
    // device always holds what this command builds from the same list.
    const bool checked = !invocation.IsSet("unchecked");
    const PackageBuildResult build =
        checked ? BuildUpdatePackage(in.Path(), out.Path(), in.Name().toStdString(), false)
                : BuildPackageFile(in.Path(), out.Path());
    if (build.result != kPackageSuccess)
        throw cli::Failure("package: " + std::string(build.result) + ": " + build.detail);
    out.Commit();
    if (!build.notice.empty())
        std::fprintf(stderr, "velmar-db: package: note: %s\n", build.notice.c_str());
    if (!checked && build.endedBy != C_DB::kEndOfFile)
        std::fprintf(stderr,
                     "velmar-db: package: note: %s ends the list at byte %" PRIu64
                     "; the rest of the file is not packaged\n",
                     build.endedBy == C_DB::kFieldTooLong
                         ? "a field longer than 99 characters"
                         : "a field that does not end within 60 000 characters",
                     build.endedAt);
    // The summary goes to stderr when the package itself went to standard output.
    std::fprintf(out.IsStandardOutput() ? stderr : stdout,
                 "%s: %" PRIu32 " tiles, %" PRIu32 " records, %" PRIu64 " bytes\n",
                 qUtf8Printable(files.at(1)), build.tileCount, build.recordCount,
                 package::PackageSize(build.tileCount, build.recordCount));
    return cli::kExitSuccess;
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

QJsonDocument ToJson(const QString& path, const package::PackageCheck& check,
                     std::size_t fileSize) {
    const package::PackageContents& contents = check.contents;
    const package::Header& header = contents.header;
    QJsonArray problems;
    for (const std::string& problem : check.problems)
        problems.append(QString::fromStdString(problem));
    QJsonArray tiles;
    for (const package::IndexEntry& tile : contents.tiles) {
        const auto key = static_cast<std::uint32_t>(tile.key);
        tiles.append(QJsonObject{{"key", tile.key},
                                 {"yTile", static_cast<std::int16_t>(key >> 16)},
                                 {"xTile", static_cast<std::int16_t>(key & 0xFFFF)},
                                 {"records", tile.count},
                                 {"offset", static_cast<qint64>(tile.offset)}});
    }
    QJsonArray records;
    for (const package::RecordEntry& r : contents.records)
        records.append(QJsonObject{{"yScaled", r.yScaled},
                                   {"xScaled", r.xScaled},
                                   {"direction", r.direction},
                                   {"column6", r.column6},
                                   {"type", r.type},
                                   {"column5", r.column5},
                                   {"sequence", r.sequence}});
    return QJsonDocument(
        QJsonObject{{"file", path},
                    {"size", static_cast<qint64>(fileSize)},
                    {"header", QJsonObject{{"format", static_cast<qint64>(header.format)},
                                           {"tiles", static_cast<qint64>(header.tileCount)},
                                           {"records", static_cast<qint64>(header.recordCount)}}},
                    {"consistent", check.Consistent()},
                    {"problems", problems},
                    {"tiles", tiles},
                    {"records", records}});
}

int RunInspect(cli::Invocation& invocation) {
    if (invocation.Positional().size() != 1)
        throw cli::UsageError("expected one package file, got " +
                              std::to_string(invocation.Positional().size()) + " arguments");

    const cli::InputFile in(invocation.Positional().at(0));
    const std::string path = in.Name().toStdString();
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(in.Path(), bytes, error))
        throw cli::Failure("inspect: " + error);
    const package::PackageCheck check = package::ReadPackage(bytes);
    if (invocation.IsSet("json")) {
        const QByteArray json =
            ToJson(in.Name(), check, bytes.size()).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    } else {
        PrintText(check.contents, bytes.size());
    }
    std::fflush(stdout);
    if (check.Consistent()) {
        if (!invocation.IsSet("json"))
            std::printf("\n%s is consistent\n", path.c_str());
        return cli::kExitSuccess;
    }
    for (const std::string& problem : check.problems)
        std::fprintf(stderr, "velmar-db: inspect: %s: %s\n", path.c_str(), problem.c_str());
    return cli::kExitFailure;
}

const cli::CommandRegistrar packageCommand({"package",
                                            "build the database package that the device reads",
                                            "DECRYPTED.txt OUT.bin",
                                            "Builds the database package that the device reads "
                                            "from a decrypted camera list, which is checked first "
                                            "as an update checks it (see check): a list an update "
                                            "refuses is refused, a malformed last line is left "
                                            "out.",
                                            {{{"unchecked"},
                                              "build whatever the package reader makes of the "
                                              "list, for experiments; the device may then differ"}},
                                            RunPackage});
const cli::CommandRegistrar inspectCommand(
    {"inspect",
     "show and check a database package",
     "PACKAGE.bin",
     "Prints a database package's header, tiles and records and checks that they agree.\n"
     "Exits with 1 when the package is inconsistent.",
     {{{"json"}, "print JSON instead of text"}},
     RunInspect});

}  // namespace
}  // namespace velmar::db

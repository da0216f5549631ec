#include "dbpackage/package_builder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/db_input_file.h"
#include "dbpackage/db_type_arry.h"
#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"
#include "dbpackage/package_writer.h"
#include "dbpackage/record_pool.h"

namespace velmar {
namespace {

struct Tile {
    std::int32_t key = 0;
    std::uint64_t count = 0;
    std::uint64_t offset = 0;  // of its first record, within the record table
};

// Reads every record up to the first line that is not one; false when the
// file could not be read.
bool ReadRecords(DbInputFile& input, RecordPool& pool, DbTypeArry& records,
                 PackageBuildResult& build) {
    C_DB::SkipField(input, '\n');  // the heading line
    for (;;) {
        C_DB* record = pool.Make();
        if (const int result = record->ReadRecord(input); result != C_DB::kRecordRead) {
            pool.DropLast();
            build.endedBy = result;
            build.endedAt = input.Position();
            return !input.ReadFailed();
        }
        record->tileKey = record->TileKey();
        records.Add(record);
    }
}

// Groups the sorted records into tiles: each run of equal keys is one tile.
std::vector<Tile> GroupIntoTiles(const DbTypeArry& records) {
    std::vector<Tile> tiles;
    Tile current;
    std::uint64_t offset = 0;
    bool first = true;
    for (const C_DB* record : records) {
        if (!first && record->tileKey != current.key) {
            tiles.push_back(current);
            current = Tile{record->tileKey, 0, offset};
        }
        first = false;
        ++current.count;
        current.key = record->tileKey;
        offset += package::kRecordSize;
    }
    if (!first)
        tiles.push_back(current);
    return tiles;
}

// Why the records cannot be written as a package, or empty when they can.
std::string CheckLimits(const std::vector<Tile>& tiles, std::size_t recordCount) {
    for (const Tile& tile : tiles) {
        if (tile.count > package::kMaxTileRecords)
            return "tile " + package::DescribeTileKey(tile.key) + " holds " +
                   std::to_string(tile.count) + " records, an index entry counts at most " +
                   std::to_string(package::kMaxTileRecords);
    }
    const std::uint64_t size = package::PackageSize(tiles.size(), recordCount);
    if (size > UINT32_MAX)
        return "a package of " + std::to_string(tiles.size()) + " tiles and " +
               std::to_string(recordCount) + " records needs " + std::to_string(size) +
               " bytes, offsets reach 4 GiB at most";
    return {};
}

package::RecordEntry ToEntry(const C_DB& record) {
    // The narrow fields keep the low bits of their values.
    return {record.yScaled,
            record.xScaled,
            static_cast<std::uint16_t>(record.direction),
            static_cast<std::uint8_t>(record.column6),
            static_cast<std::uint8_t>(record.type),
            static_cast<std::uint8_t>(record.column5),
            static_cast<std::uint8_t>(record.sequence)};
}

}  // namespace

PackageBuildResult BuildPackageFile(const std::string& inputPath, const std::string& outputPath,
                                    bool privateFile) {
    PackageBuildResult build;
    DbInputFile input;
    if (!input.Open(inputPath)) {
        build.result = kPackageInputError;
        build.detail = "cannot open camera list " + inputPath + ": " + std::strerror(errno);
        return build;
    }

    RecordPool pool;
    DbTypeArry records;
    if (!ReadRecords(input, pool, records, build)) {
        build.result = kPackageInputError;
        build.detail =
            "cannot read camera list " + inputPath + ": " + std::strerror(input.ReadError());
        return build;
    }
    input.Close();

    records.Sort(CompareRecords);
    const std::vector<Tile> tiles = GroupIntoTiles(records);
    if (std::string why = CheckLimits(tiles, records.GetSize()); !why.empty()) {
        build.result = kPackageLimitError;
        build.detail = "cannot package " + inputPath + ": " + why;
        return build;
    }

    PackageWriter writer;
    if (!writer.Open(outputPath, privateFile)) {
        build.result = kPackageOutputError;
        build.detail = writer.Error();
        return build;
    }
    build.tileCount = static_cast<std::uint32_t>(tiles.size());
    build.recordCount = static_cast<std::uint32_t>(records.GetSize());
    const std::uint64_t recordTable = package::RecordTableOffset(tiles.size());
    writer.Write(package::Header{package::kFormatNumber, build.tileCount, build.recordCount});
    for (const Tile& tile : tiles)
        writer.Write(package::IndexEntry{tile.key, static_cast<std::uint16_t>(tile.count),
                                         static_cast<std::uint32_t>(recordTable + tile.offset)});
    for (const C_DB* record : records)
        writer.Write(ToEntry(*record));
    if (!writer.Finish()) {
        // A package cut short must not reach the device. Only a regular file
        // is removed: a device node or a link named as the output stays.
        struct stat st {};
        if (::lstat(outputPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            std::remove(outputPath.c_str());
        build.result = kPackageWriteError;
        build.detail = writer.Error();
        return build;
    }
    build.result = kPackageSuccess;
    return build;
}

std::string PackageFilePath(std::string_view folder) {
    std::string path(folder);
    path += kPackageFileName;
    return path;
}

}  // namespace velmar

std::string BuildDatabasePackage(std::string_view base, std::string_view outputDir) {
    std::string input(base);
    input += ".bin";
    return std::string(
        velmar::BuildPackageFile(input, velmar::PackageFilePath(outputDir), true).result);
}

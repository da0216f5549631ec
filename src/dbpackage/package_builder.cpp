#include "dbpackage/package_builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/db_input_file.h"
#include "dbpackage/package_format.h"
#include "dbpackage/package_reader.h"
#include "dbpackage/package_writer.h"

namespace velmar {
namespace {

struct Tile {
    std::int32_t key = 0;
    std::uint64_t count = 0;
    std::uint64_t offset = 0;  // of its first record, within the record table
};

// What the builder keeps of a record: its entry in the package, packed into
// its 14 bytes (the tile key follows from the coordinates), so that a list
// needs less memory for its records than for its own text even at its
// shortest lines of 14 bytes.
struct [[gnu::packed]] PackedRecord {
    std::int32_t yScaled;
    std::int32_t xScaled;
    std::uint16_t direction;
    std::uint8_t column6;
    std::uint8_t type;
    std::uint8_t column5;
    std::uint8_t sequence;

    std::int32_t TileKey() const { return package::TileKeyOf(yScaled, xScaled); }
    package::RecordEntry Entry() const {
        return {yScaled, xScaled, direction, column6, type, column5, sequence};
    }
};
static_assert(sizeof(PackedRecord) == package::kRecordSize);

PackedRecord Packed(const C_DB& record) {
    // The narrow fields keep the low bits of their values.
    return {record.yScaled,
            record.xScaled,
            static_cast<std::uint16_t>(record.direction),
            static_cast<std::uint8_t>(record.column6),
            static_cast<std::uint8_t>(record.type),
            static_cast<std::uint8_t>(record.column5),
            static_cast<std::uint8_t>(record.sequence)};
}

// Descending by key, then by yScaled, as CompareRecords orders records. The
// remaining fields decide between records equal in both, so that the same
// list always gives the same package, byte for byte.
bool SortsBefore(const PackedRecord& a, const PackedRecord& b) {
    const auto fields = [](const PackedRecord& r) {
        return std::tuple(r.TileKey(), std::int32_t{r.yScaled}, std::int32_t{r.xScaled},
                          std::uint16_t{r.direction}, std::uint8_t{r.column6}, std::uint8_t{r.type},
                          std::uint8_t{r.column5}, std::uint8_t{r.sequence});
    };
    return fields(a) > fields(b);
}

// Reads every record up to the first line that is not one; false when the
// file could not be read. One C_DB reads each line in turn.
bool ReadRecords(DbInputFile& input, std::vector<PackedRecord>& records,
                 PackageBuildResult& build) {
    C_DB::SkipField(input, '\n');  // the heading line
    C_DB record;
    for (;;) {
        if (const int result = record.ReadRecord(input); result != C_DB::kRecordRead) {
            build.endedBy = result;
            build.endedAt = input.Position();
            return !input.ReadFailed();
        }
        records.push_back(Packed(record));
    }
}

// Calls each(tile) for every tile of the sorted records, in their order: each
// run of equal keys is one tile. The tiles are walked rather than kept, so
// that a list of many small tiles needs no memory for them.
template <typename Each>
void ForEachTile(const std::vector<PackedRecord>& records, Each each) {
    for (std::size_t start = 0; start < records.size();) {
        const std::int32_t key = records[start].TileKey();
        std::size_t end = start + 1;
        while (end < records.size() && records[end].TileKey() == key)
            ++end;
        each(Tile{key, end - start, start * package::kRecordSize});
        start = end;
    }
}

// Why the records cannot be written as a package, or empty when they can;
// tileCount receives the number of tiles.
std::string CheckLimits(const std::vector<PackedRecord>& records, std::uint64_t& tileCount) {
    std::string why;
    tileCount = 0;
    ForEachTile(records, [&](const Tile& tile) {
        ++tileCount;
        if (why.empty() && tile.count > package::kMaxTileRecords)
            why = "tile " + package::DescribeTileKey(tile.key) + " holds " +
                  std::to_string(tile.count) + " records, an index entry counts at most " +
                  std::to_string(package::kMaxTileRecords);
    });
    if (!why.empty())
        return why;
    const std::uint64_t size = package::PackageSize(tileCount, records.size());
    if (size > UINT32_MAX)
        return "a package of " + std::to_string(tileCount) + " tiles and " +
               std::to_string(records.size()) + " records needs " + std::to_string(size) +
               " bytes, offsets reach 4 GiB at most";
    return {};
}

// Reads the open input and writes its package; `name` is the list as
// messages call it.
PackageBuildResult Build(DbInputFile& input, const std::string& name, const std::string& outputPath,
                         bool privateFile, std::size_t expectedRecords) {
    PackageBuildResult build;
    std::vector<PackedRecord> records;
    records.reserve(expectedRecords);
    if (!ReadRecords(input, records, build)) {
        build.result = kPackageInputError;
        build.detail = "cannot read camera list " + name + ": " + std::strerror(input.ReadError());
        return build;
    }
    input.Close();

    std::sort(records.begin(), records.end(), SortsBefore);
    std::uint64_t tileCount = 0;
    if (std::string why = CheckLimits(records, tileCount); !why.empty()) {
        build.result = kPackageLimitError;
        build.detail = "cannot package " + name + ": " + why;
        return build;
    }

    PackageWriter writer;
    if (!writer.Open(outputPath, privateFile)) {
        build.result = kPackageOutputError;
        build.detail = writer.Error();
        return build;
    }
    build.tileCount = static_cast<std::uint32_t>(tileCount);
    build.recordCount = static_cast<std::uint32_t>(records.size());
    const std::uint64_t recordTable = package::RecordTableOffset(tileCount);
    writer.Write(package::Header{package::kFormatNumber, build.tileCount, build.recordCount});
    ForEachTile(records, [&](const Tile& tile) {
        writer.Write(package::IndexEntry{tile.key, static_cast<std::uint16_t>(tile.count),
                                         static_cast<std::uint32_t>(recordTable + tile.offset)});
    });
    for (const PackedRecord& record : records)
        writer.Write(record.Entry());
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

}  // namespace

PackageBuildResult BuildPackageFile(const std::string& inputPath, const std::string& outputPath,
                                    bool privateFile) {
    DbInputFile input;
    if (!input.Open(inputPath)) {
        PackageBuildResult build;
        build.result = kPackageInputError;
        build.detail = "cannot open camera list " + inputPath + ": " + std::strerror(errno);
        return build;
    }
    return Build(input, inputPath, outputPath, privateFile, 0);
}

PackageBuildResult BuildPackageFromText(std::string_view text, const std::string& name,
                                        const std::string& outputPath, bool privateFile,
                                        std::size_t expectedRecords) {
    DbInputFile input;
    input.OpenText(text);
    return Build(input, name, outputPath, privateFile, expectedRecords);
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

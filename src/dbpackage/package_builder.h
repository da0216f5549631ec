#pragma once
// The package step of an update: the decrypted camera list becomes the tiled
// binary package that the device reads.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// Results of a package build. The update compares with kPackageSuccess and
// tells kPackageInputError apart from the rest.
inline constexpr std::string_view kPackageSuccess = "SUCCESS";
inline constexpr std::string_view kPackageInputError = "DB FILE OPEN ERROR";
inline constexpr std::string_view kPackageOutputError = "BIN FILE OPEN ERROR";
// The package file was created but could not be written completely; it is removed.
inline constexpr std::string_view kPackageWriteError = "BIN FILE WRITE ERROR";
// The decrypted database is no camera list (binary data, no record, records
// after a line that stopped the reading); nothing is written.
inline constexpr std::string_view kPackageNotCameraList = "DB NOT A CAMERA LIST";
// The records do not fit the package's fields (a tile of more than 65 535
// records, a file beyond 4 GiB); nothing is written.
inline constexpr std::string_view kPackageLimitError = "DB PACKAGE LIMIT ERROR";

// Name of the package file of an update, in the working folder.
inline constexpr std::string_view kPackageFileName = "Velmar210DB.bin";

struct PackageBuildResult {
    std::string_view result;  // one of the kPackage... texts
    std::string detail;       // what failed, where and with which values; empty on success
    std::string notice;       // what was passed over on success (a trailer line), if anything
    std::uint32_t tileCount = 0;
    std::uint32_t recordCount = 0;
    // A line that is no record ends the list. endedBy is the reader's result
    // there: -1 (C_DB::kEndOfFile) when the file simply ended, -2 or -3 when a
    // field was too long and the rest of the file was left unread; endedAt
    // counts the bytes read by then.
    int endedBy = -1;
    std::uint64_t endedAt = 0;
};

// Reads the camera list at inputPath and writes its package to outputPath;
// privateFile as for PackageWriter::Open.
PackageBuildResult BuildPackageFile(const std::string& inputPath, const std::string& outputPath,
                                    bool privateFile = false);

// Reads the camera list `text` (called `name` in messages) and writes its
// package to outputPath; expectedRecords only sizes the record table ahead.
PackageBuildResult BuildPackageFromText(std::string_view text, const std::string& name,
                                        const std::string& outputPath, bool privateFile,
                                        std::size_t expectedRecords);

// The package file inside `folder`, which ends in a path separator.
std::string PackageFilePath(std::string_view folder);

}  // namespace velmar

// Builds the package of an update from the decrypted camera list base + ".bin"
// into outputDir (the update's private working folder, ending in a path
// separator), as a private working file. Returns one of the velmar::kPackage...
// texts. The update itself goes through velmar::BuildUpdatePackage, which also
// refuses a list that is no camera list.
std::string BuildDatabasePackage(std::string_view base, std::string_view outputDir);

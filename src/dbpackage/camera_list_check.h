#pragma once
// Whether a decrypted database is a camera list at all, before anything of it
// reaches a device. A wrong key, a damaged encrypted file or a list cut short
// must not be packaged: the device would be erased for garbage.
#include <cstdint>
#include <string>
#include <string_view>

#include "dbpackage/package_builder.h"

namespace velmar {

// Why `text` (a whole decrypted list) is no camera list text, or empty: a byte
// below 0x20 other than TAB, CR and LF before the zero bytes that pad the
// cipher's last block.
std::string FindBinaryData(std::string_view text);

// The list read line by line on its own, apart from the package reader: a
// heading, then camera records. A record has at least eight comma-separated
// columns: an identifier, x and y as decimal numbers, the type, two further
// values and the direction as whole numbers, then anything; each value within
// what its field of the package holds. Blank lines are passed over.
struct CameraListLines {
    // "line N: ..." for the first malformed line that is not the last one;
    // empty when the list may be packaged.
    std::string error;
    // A malformed last line (a trailer) that is left out: "line N: ...".
    std::string notice;
    std::uint32_t records = 0;
    // The bytes of the text that hold the heading and the records: the trailer
    // and the cipher's padding lie behind.
    std::uint64_t recordBytes = 0;
};
CameraListLines CheckCameraListLines(std::string_view text);

// The package step of an update: refuses a list that is not plausible
// (kPackageNotCameraList, with the reason in detail) and otherwise builds the
// package as BuildPackageFile does, as a private working file. A malformed last
// line is left out of the package (the input file is cut before it) and
// described in `notice`. The package must hold exactly the records the line
// check counted.
PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath);

}  // namespace velmar

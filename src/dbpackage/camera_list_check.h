#pragma once
// Whether a decrypted database is a camera list at all, before anything of it
// reaches a device. A wrong key, a damaged encrypted file or a list cut short
// must not be packaged: the device would be erased for garbage.
#include <string>
#include <string_view>

#include "dbpackage/package_builder.h"

namespace velmar {

// Why `text` (a whole decrypted list) is no camera list text, or empty: a byte
// below 0x20 other than TAB, CR and LF before the zero bytes that pad the
// cipher's last block.
std::string FindBinaryData(std::string_view text);

// True when the text from byte `stop` on holds, after the rest of the line
// that stopped the reading, a line that reads as a record (seven fields).
bool RecordsFollow(std::string_view text, std::uint64_t stop);

// The package step of an update: refuses a list that is not plausible
// (kPackageNotCameraList, with the reason in detail) and otherwise builds the
// package as BuildPackageFile does, as a private working file. A last line
// that is no record (a trailer) is accepted and described in `notice`.
PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath);

}  // namespace velmar

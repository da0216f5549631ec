#pragma once
// The verdict on a camera database file as a whole, before any device is
// involved: the encrypted file's check block and length, its decryption (in
// memory), and the camera list check. The window and the console judge their
// database with it at start, velmar-db check judges any file with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "dbpackage/camera_list_check.h"

namespace velmar {

enum class DatabaseForm {
    Encrypted,  // must be an encrypted database (what an update decrypts)
    Either,     // an encrypted database, or a plain camera list
};

// What the heading of the synthetic sample list (velmar-db sample) holds: a
// release must not ship it.
inline constexpr std::string_view kSampleListMark = "(synthetic sample)";

struct DatabaseVerdict {
    std::string file;  // as the user named it
    bool encrypted = false;
    // Empty when the database can be used, else what is wrong with it, in
    // plain words ("it is incomplete: ...").
    std::string problem;
    CameraListLines lines;  // records, the trailer left out, the refusing line
    std::uint64_t bytes = 0;
    // Whether a manifest beside the file (database_manifest.h) proved it to be
    // the file that was released; without one the file may still be used, but
    // a cut at a line end cannot be told from a shorter list. `date` is the
    // database's date from the manifest, empty without one.
    bool proven = false;
    std::string date;
    // The list is the synthetic sample: its heading holds kSampleListMark, or
    // it is the sample's earlier heading, unmarked, on a file without manifest.
    bool sample = false;
    bool Usable() const { return problem.empty(); }
};

// Judges `path`. A manifest beside it (path + ".manifest") must describe it
// ("the database file is incomplete or damaged: ..."). The key decrypts an
// encrypted file (each character a key byte, as for the updates); bytes of the
// file in `problem` are escaped.
DatabaseVerdict CheckDatabaseFile(const std::string& path, const std::string& key,
                                  DatabaseForm form);

}  // namespace velmar

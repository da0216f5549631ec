#pragma once
// The manifest beside an encrypted camera database ("Velmar210DB_E.txt" has
// "Velmar210DB_E.txt.manifest"): what the release made, so that a file cut
// short or changed on its way is told from it. The encrypted file itself has
// no length and no digest, and a cut that falls on a line end decrypts into a
// valid, shorter list. A few "key=value" lines:
//
//   length=1603264                     bytes of the encrypted file
//   sha256=<64 hexadecimal digits>     of the encrypted file
//   date=2026-12-17                    the database's date
//   cameras=50000                      camera records of its list
//
// Blank lines and lines starting with '#' are passed over; other keys are
// kept for later releases and ignored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmar {

inline constexpr std::string_view kManifestSuffix = ".manifest";
// A manifest is a few lines; a larger file is no manifest.
inline constexpr std::size_t kMaxManifestBytes = 4096;

struct DatabaseManifest {
    std::uint64_t length = 0;
    std::string sha256;  // lower-case hexadecimal
    std::string date;    // YYYY-MM-DD
    std::uint32_t cameras = 0;
};

// The manifest's file beside the database at databasePath.
std::string ManifestPath(std::string_view databasePath);

// The manifest's text.
std::string FormatManifest(const DatabaseManifest& manifest);

// The manifest of `text`, or why it is none ("line 3: ...").
struct ManifestParse {
    std::optional<DatabaseManifest> manifest;
    std::string error;
};
ManifestParse ParseManifest(std::string_view text);

// Why the encrypted file's bytes are not those the manifest describes, or
// empty when they are.
std::string ManifestMismatch(const DatabaseManifest& manifest, std::span<const std::uint8_t> file);

// True for a date written YYYY-MM-DD that the calendar has.
bool IsDatabaseDate(std::string_view date);

}  // namespace velmar

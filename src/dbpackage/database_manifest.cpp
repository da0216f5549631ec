/*
 * Writes a manifest's text, reads it back and holds a database file against it. Parsing goes line
 * by line: trim, pass over blanks and comments, split at the first equals sign, check the value,
 * then refuse a repeated key. The manifest is handed out only once all four required keys were
 * found, so a caller gets either a complete one or an error text. ManifestMismatch then compares
 * length and digest with the file's bytes.
 */
#include "dbpackage/database_manifest.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "crypto/sha256.h"
#include "dbpackage/shown_text.h"

namespace velmar {
namespace {

std::string_view Trimmed(std::string_view text) {
    // The carriage return counts as blank, so a manifest with CRLF line ends reads the same.
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    // from_chars alone would take a leading minus for a signed type such as the year, so anything
    // but digits is refused first.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A number too large for its type fails here: cameras=4294967296 does not fit 32 bits and is
    // refused, not wrapped.
    return error == std::errc() && end == text.data() + text.size();
}

bool IsDigest(std::string_view text) {
    return text.size() == 2 * Sha256::kDigestSize &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string ManifestPath(std::string_view databasePath) {
    std::string path(databasePath);
    path += kManifestSuffix;
    return path;
}

std::string FormatManifest(const DatabaseManifest& manifest) {
    return "# Velmar210 camera database: the encrypted file as it was released\n"
           "length=" +
           std::to_string(manifest.length) + "\nsha256=" + manifest.sha256 +
           "\ndate=" + manifest.date + "\ncameras=" + std::to_string(manifest.cameras) + "\n";
}

bool IsDatabaseDate(std::string_view date) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
        !ParseNumber(date.substr(0, 4), year) || !ParseNumber(date.substr(5, 2), month) ||
        !ParseNumber(date.substr(8, 2), day))
        return false;
    // The calendar check catches what the digits cannot: 2026-02-29 is refused, 2028-02-29 passes.
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                       std::chrono::day(day))
        .ok();
}

ManifestParse ParseManifest(std::string_view text) {
    ManifestParse parse;
    if (text.size() > kMaxManifestBytes) {
        parse.error = std::to_string(text.size()) + " bytes, more than a manifest holds";
        return parse;
    }
    DatabaseManifest manifest;
    bool length = false, digest = false, date = false, cameras = false;
    std::uint64_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        // Without a final newline, find gives npos and min turns it into the text's size; start
        // then lands past the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            parse.error = where + ShownText(line) + " is no key=value line";
            return parse;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        bool good = true;
        // Stays null for an unknown key, which therefore passes both checks below and may even
        // repeat.
        bool* seen = nullptr;
        if (key == "length") {
            good = ParseNumber(value, manifest.length);
            seen = &length;
        } else if (key == "sha256") {
            good = IsDigest(value);
            // Stored before the check result is looked at, which is harmless: a bad value returns
            // below without handing out this manifest.
            manifest.sha256 = value;
            seen = &digest;
        } else if (key == "date") {
            good = IsDatabaseDate(value);
            manifest.date = value;
            seen = &date;
        } else if (key == "cameras") {
            good = ParseNumber(value, manifest.cameras);
            seen = &cameras;
        }
        if (!good) {
            // Only the four known keys can get here, so the key is printed as it is, while the
            // value may hold anything and goes through ShownText.
            parse.error = where + std::string(key) + " " + ShownText(value) + " is no valid value";
            return parse;
        }
        if (seen != nullptr && *seen) {
            parse.error = where + std::string(key) + " is given twice";
            return parse;
        }
        if (seen != nullptr)
            *seen = true;
    }
    for (const auto& [have, key] : {std::pair{length, "length"}, std::pair{digest, "sha256"},
                                    std::pair{date, "date"}, std::pair{cameras, "cameras"}}) {
        if (!have) {
            parse.error = std::string("no ") + key + "= line";
            return parse;
        }
    }
    parse.manifest = std::move(manifest);
    return parse;
}

std::string ManifestMismatch(const DatabaseManifest& manifest, std::span<const std::uint8_t> file) {
    // Length goes first: it spares hashing a cut file and gives a clearer message. The date and
    // camera count are not compared here.
    if (file.size() != manifest.length)
        return "it has " + std::to_string(file.size()) + " bytes, its manifest says " +
               std::to_string(manifest.length);
    if (Sha256Hex(file) != manifest.sha256)
        return "its SHA-256 is not the one its manifest gives";
    return {};
}

}  // namespace velmar

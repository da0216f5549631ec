#pragma once
// A string table as a resource module stores it: text keys ("104",
// "dialog131/caption") mapped to UTF-16 texts, converted to narrow UTF-8 text
// when looked up.
//
// Stored form (all numbers little-endian):
//   magic "VSTB", u32 version (1), u32 entry count,
//   then per entry: u16 key length, key bytes (ASCII),
//                   u32 text length in UTF-16 code units, the code units.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class StringTable {
public:
    using Entries = std::map<std::string, std::u16string, std::less<>>;

    StringTable() = default;
    explicit StringTable(Entries entries) : entries_(std::move(entries)) {}

    // Reads the stored form; throws std::runtime_error naming what is wrong and where.
    static StringTable Parse(std::span<const std::byte> bytes);
    // Reads the source form: one "KEY<TAB>TEXT" a line, '#' comments, blank lines,
    // escapes \n \t \\ in TEXT. Throws std::runtime_error with origin:line.
    static StringTable ParseSource(std::string_view utf8, std::string_view origin);

    std::vector<std::byte> Serialize() const;

    // The text of a key (or of a string number), as UTF-8; nothing when absent.
    std::optional<std::string> Find(std::string_view key) const;
    std::optional<std::string> Find(unsigned id) const { return Find(std::to_string(id)); }

    const Entries& entries() const { return entries_; }

private:
    Entries entries_;
};

}  // namespace velmar

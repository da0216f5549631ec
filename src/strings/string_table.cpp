/*
 * Converts string tables between a binary form, a tab-separated source form and an in-memory map
 * from byte keys to UTF-16 texts. Both parsers fill a complete map before handing it to a
 * StringTable, so input that fails leaves no half-filled table behind. The binary parser pulls
 * each field through one cursor, whose offset is its only reading state; the source parser goes
 * line by line and gets its UTF-16 through QString. Serialize writes the fields in the order in
 * which Parse takes them, so the two must change together.
 */
#include "strings/string_table.h"

#include <QString>
#include <cstring>
#include <stdexcept>

namespace velmar {

namespace {

constexpr char kMagic[4] = {'V', 'S', 'T', 'B'};
constexpr std::uint32_t kVersion = 1;
// A table holds a few hundred strings; anything far beyond is a damaged file.
constexpr std::uint32_t kMaxEntries = 65536;

// Reads the stored form front to back, checking each length before it is used.
class Cursor {
public:
    explicit Cursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::size_t offset() const { return offset_; }
    // Cannot wrap below zero: offset_ starts at 0 and moves only by amounts that Take has checked.
    std::size_t remaining() const { return bytes_.size() - offset_; }

    // Compares n with what is left instead of adding it to the offset, so a huge n cannot overflow
    // the check. The result is a view into the caller's bytes, not a copy; `what` only names the
    // field in the message.
    std::span<const std::byte> Take(std::size_t n, const char* what) {
        if (n > remaining())
            throw std::runtime_error("string table: " + std::string(what) + " at offset " +
                                     std::to_string(offset_) + " needs " + std::to_string(n) +
                                     " bytes, " + std::to_string(remaining()) + " left");
        auto part = bytes_.subspan(offset_, n);
        offset_ += n;
        return part;
    }

    // Low byte first, whatever the byte order of the host: 01 02 00 00 gives 0x0201, which is 513.
    std::uint32_t U32(const char* what) {
        auto b = Take(4, what);
        return std::to_integer<std::uint32_t>(b[0]) | std::to_integer<std::uint32_t>(b[1]) << 8 |
               std::to_integer<std::uint32_t>(b[2]) << 16 |
               std::to_integer<std::uint32_t>(b[3]) << 24;
    }

    std::uint16_t U16(const char* what) {
        auto b = Take(2, what);
        return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[0]) |
                                          std::to_integer<unsigned>(b[1]) << 8);
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t offset_ = 0;
};

void PutU16(std::vector<std::byte>& out, std::uint16_t v) {
    out.push_back(std::byte(v & 0xFF));
    out.push_back(std::byte(v >> 8));
}

// The inverse of Cursor::U32: 513 goes out as 01 02 00 00.
void PutU32(std::vector<std::byte>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::byte((v >> shift) & 0xFF));
}

std::string Unescape(std::string_view text, std::string_view origin, int line) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash that ends the text has no partner; the '\0' put in its place matches no case
        // and so ends in the throw below.
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (next) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                throw std::runtime_error(std::string(origin) + ":" + std::to_string(line) +
                                         ": unknown escape '\\" + std::string(1, next) + "'");
        }
        // Steps over the character after the backslash. Without this, the second backslash of an
        // escaped pair would begin another escape.
        ++i;
    }
    return out;
}

}  // namespace

StringTable StringTable::Parse(std::span<const std::byte> bytes) {
    Cursor in(bytes);
    auto magic = in.Take(4, "magic");
    if (std::memcmp(magic.data(), kMagic, 4) != 0)
        throw std::runtime_error("string table: bad magic, not a string table");
    std::uint32_t version = in.U32("version");
    if (version != kVersion)
        throw std::runtime_error("string table: version " + std::to_string(version) +
                                 ", expected " + std::to_string(kVersion));
    std::uint32_t count = in.U32("entry count");
    if (count > kMaxEntries)
        throw std::runtime_error("string table: entry count " + std::to_string(count) +
                                 " exceeds " + std::to_string(kMaxEntries));
    Entries entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t keyLength = in.U16("key length");
        auto key = in.Take(keyLength, "key");
        std::uint32_t units = in.U32("text length");
        // Checked before the string is allocated, so a damaged length cannot ask for gigabytes.
        // With 10 bytes left, 5 units pass and 6 are refused.
        if (units > in.remaining() / 2)
            throw std::runtime_error("string table: text of entry " + std::to_string(i) +
                                     " claims " + std::to_string(units) + " code units, " +
                                     std::to_string(in.remaining()) + " bytes left");
        auto raw = in.Take(std::size_t{units} * 2, "text");
        std::u16string text(units, u'\0');
        for (std::uint32_t u = 0; u < units; ++u)
            text[u] = static_cast<char16_t>(std::to_integer<unsigned>(raw[2 * u]) |
                                            std::to_integer<unsigned>(raw[2 * u + 1]) << 8);
        // A repeated key is no error in the stored form: the later entry replaces the earlier one,
        // whereas ParseSource refuses it.
        entries.insert_or_assign(std::string(reinterpret_cast<const char*>(key.data()), key.size()),
                                 std::move(text));
    }
    // The entries must fill the input exactly, so a count that is too small is noticed here.
    if (in.remaining() != 0)
        throw std::runtime_error("string table: " + std::to_string(in.remaining()) +
                                 " bytes left over after " + std::to_string(count) + " entries");
    return StringTable(std::move(entries));
}

StringTable StringTable::ParseSource(std::string_view utf8, std::string_view origin) {
    Entries entries;
    int lineNumber = 0;
    while (!utf8.empty()) {
        ++lineNumber;
        auto end = utf8.find('\n');
        std::string_view line = utf8.substr(0, end);
        // Without a final newline `end` is npos: the line is then all that was left, and emptying
        // utf8 ends the loop.
        utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
        // Goes before the test for a blank line, since a blank line with a CRLF ending still holds
        // the '\r'.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        auto tab = line.find('\t');
        std::string where = std::string(origin) + ":" + std::to_string(lineNumber) + ": ";
        // Only the first tab separates, so later ones belong to the text. The text may be empty,
        // the key may not.
        if (tab == 0 || tab == std::string_view::npos)
            throw std::runtime_error(where + "expected KEY<TAB>TEXT");
        std::string key(line.substr(0, tab));
        // The stored form keeps the key length in 16 bits, so 65535 bytes is the longest key that
        // Serialize can write.
        if (key.size() > 0xFFFF)
            throw std::runtime_error(where + "key too long");
        std::string text = Unescape(line.substr(tab + 1), origin, lineNumber);
        QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // emplace leaves an existing entry as it is and reports that through `inserted`, which is
        // how a duplicate is found.
        auto [it, inserted] = entries.emplace(
            key, std::u16string(reinterpret_cast<const char16_t*>(converted.utf16()),
                                static_cast<std::size_t>(converted.size())));
        if (!inserted)
            throw std::runtime_error(where + "key '" + key + "' given twice");
    }
    return StringTable(std::move(entries));
}

// Entries come out in the key order of the map, so the order of the source lines does not affect
// the bytes. An empty table takes 12 bytes: magic, version and a count of 0.
std::vector<std::byte> StringTable::Serialize() const {
    std::vector<std::byte> out;
    for (char c : kMagic)
        out.push_back(std::byte(c));
    PutU32(out, kVersion);
    PutU32(out, static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [key, text] : entries_) {
        PutU16(out, static_cast<std::uint16_t>(key.size()));
        for (char c : key)
            out.push_back(std::byte(c));
        PutU32(out, static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text)
            PutU16(out, static_cast<std::uint16_t>(unit));
    }
    return out;
}

std::optional<std::string> StringTable::Find(std::string_view key) const {
    // The map compares with std::less<>, so the view is looked up without building a std::string.
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return QString::fromUtf16(it->second.data(), static_cast<qsizetype>(it->second.size()))
        .toStdString();
}

}  // namespace velmar

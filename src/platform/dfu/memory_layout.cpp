/*
 * Reads the memory layout text of an alternate setting into a sorted list of sectors, and answers
 * which sectors hold an address or a range. "@Flash /0x08000000/4*16Kg" gives the name "Flash" and
 * four sectors of 16384 bytes with type 7. ParseMemoryLayout runs a LayoutParser over the text
 * once; FindSector and SectorsCovering then search its result. Both searches count on sectors in
 * address order without overlap, which the parser ensures, so a mapping built by other means must
 * keep to that as well.
 */
#include "platform/dfu/memory_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/dfu/dfu_files.h"
#include "platform/hex_text.h"

namespace velmar {
namespace {

// Works with a single cursor, pos_, that the Take methods move forward over what they accept.
// Nothing rewinds it after a failure, so it also tells the error message how far the text was
// read. The text is only viewed and must outlive the parser.
class LayoutParser {
public:
    explicit LayoutParser(std::string_view text) : text_(text) {}

    DfuOutcome<DfuMapping> Parse(std::uint8_t alternate) {
        DfuMapping mapping;
        mapping.alternate = alternate;
        if (!Take('@'))
            return Fail("does not start with '@'");
        const std::size_t slash = text_.find('/', pos_);
        if (slash == std::string_view::npos)
            return Fail("has no address block");
        std::string_view name = text_.substr(pos_, slash - pos_);
        // Layout names are often padded with spaces before the slash; only those at the end are
        // removed.
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        mapping.name = std::string(name);
        // The cursor stays on the slash, not behind it, so that the first address block starts
        // like any later one.
        pos_ = slash;

        while (pos_ < text_.size()) {
            if (!Take('/'))
                return Fail("expected '/'");
            std::uint64_t address = 0;
            if (!TakeHexAddress(address))
                return Fail("expected an address such as 0x08000000");
            if (!Take('/'))
                return Fail("expected '/' after the address");
            // Runs joined by commas follow each other in memory: after 4*16K from 0x08000000,
            // `address` is 0x08010000 and the next run starts there. A new address block sets it
            // afresh.
            do {
                if (auto error = TakeSectorRun(address, mapping))
                    return *error;
            } while (Take(','));
        }
        if (mapping.sectors.empty())
            return Fail("describes no sector");

        // Address blocks may come in any order in the text. Sorting them lets the overlap check
        // look at neighbours only and makes the binary search in FindSector possible.
        std::sort(mapping.sectors.begin(), mapping.sectors.end(),
                  [](const auto& a, const auto& b) { return a.address < b.address; });
        for (std::size_t i = 1; i < mapping.sectors.size(); ++i) {
            const auto& before = mapping.sectors[i - 1];
            if (std::uint64_t{before.address} + before.size > mapping.sectors[i].address)
                return Fail("has sectors that overlap at " + HexText(mapping.sectors[i].address));
        }
        return mapping;
    }

private:
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A ninth digit is refused, leading zeros included, so an accepted address fits in 32 bits.
    bool TakeHexAddress(std::uint64_t& value) {
        if (!(Take('0') && (Take('x') || Take('X'))))
            return false;
        std::size_t digits = 0;
        value = 0;
        while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
            const char c = text_[pos_++];
            // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both
            // give 15.
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * 16 + static_cast<unsigned>(digit);
            if (++digits > 8)
                return false;
        }
        return digits > 0;
    }

    // Ten digits keep the value below 10^10, so even a size in 'M' stays far below 2^64 when it is
    // multiplied.
    bool TakeDecimal(std::uint64_t& value) {
        std::size_t digits = 0;
        value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
            if (++digits > 10)
                return false;
        }
        return digits > 0;
    }

    // COUNT*SIZEUt, placed at `address`, which advances past the run.
    std::optional<DfuError> TakeSectorRun(std::uint64_t& address, DfuMapping& mapping) {
        std::uint64_t count = 0;
        std::uint64_t size = 0;
        if (!TakeDecimal(count))
            return Fail("expected a sector count");
        if (!Take('*'))
            return Fail("expected '*' after the sector count");
        if (!TakeDecimal(size))
            return Fail("expected a sector size");
        // The unit: ' ' or 'B' bytes, 'K' KiB, 'M' MiB; a sector type straight
        // after the size means bytes too.
        if (pos_ < text_.size()) {
            // A letter that is no unit is left for the type check below: in "4*256a" the 'a' is
            // not consumed here, and the size stays 256 bytes.
            switch (text_[pos_]) {
                case ' ':
                case 'B':
                    ++pos_;
                    break;
                case 'K':
                    ++pos_;
                    size *= 1024;
                    break;
                case 'M':
                    ++pos_;
                    size *= 1024 * 1024;
                    break;
                default:
                    break;
            }
        }
        if (pos_ >= text_.size() || text_[pos_] < 'a' || text_[pos_] > 'g')
            return Fail("expected a sector type 'a'..'g'");
        // The letters count through the sums of the kSector bits: 'a' is 1, readable only; 'e' is
        // 5, readable and writeable but not erasable; 'g' is 7, all three.
        const auto type = static_cast<std::uint8_t>(text_[pos_++] - 'a' + 1);

        if (count == 0 || size == 0)
            return Fail("has an empty sector run");
        // A sector's size is kept in 32 bits: one of 4 GiB would become 0.
        if (size >= (std::uint64_t{1} << 32))
            return Fail("has a sector of 4 GiB or more");
        // The count is checked before any sector is added, so a huge one cannot fill the memory.
        // The list never exceeds the limit, so the subtraction cannot wrap.
        if (count > kMaxLayoutSectors - mapping.sectors.size())
            return Fail("has more than " + std::to_string(kMaxLayoutSectors) + " sectors");
        const std::uint64_t end = address + count * size;  // below 2^32 + 2^20 * 2^32
        if (end > (std::uint64_t{1} << 32))
            return Fail("runs past the 4 GiB address space at " + HexText(address));
        // `address` may end at exactly 2^32 after the last sector. A further run from there is
        // refused by the check above, as its size is not 0.
        for (std::uint64_t i = 0; i < count; ++i, address += size)
            mapping.sectors.push_back(
                {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size), type});
        return std::nullopt;
    }

    DfuError Fail(const std::string& what) const {
        return {STDFUFILES_ERROR_BAD_LAYOUT, "memory layout \"" + std::string(text_) + "\" " +
                                                 what + " (at offset " + std::to_string(pos_) +
                                                 ")"};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

DfuOutcome<DfuMapping> ParseMemoryLayout(std::string_view text, std::uint8_t alternate) {
    return LayoutParser(text).Parse(alternate);
}

// Returns null for an address before the first sector or in a gap. The pointer leads into
// mapping.sectors and is valid as long as that vector is unchanged.
const DfuMappingSector* FindSector(const DfuMapping& mapping, std::uint32_t address) {
    const auto& sectors = mapping.sectors;
    // Finds the first sector that starts above the address; the one before it is the only one that
    // can hold the address.
    auto it =
        std::upper_bound(sectors.begin(), sectors.end(), address,
                         [](std::uint32_t a, const DfuMappingSector& s) { return a < s.address; });
    if (it == sectors.begin())
        return nullptr;
    --it;
    // Comparing the distance from the start avoids computing the sector's end, which for 0x1000
    // bytes at 0xFFFFF000 would wrap to 0 in 32 bits.
    return address - it->address < it->size ? &*it : nullptr;
}

// An access of 5 gives "readable and writeable"; one without known bits gives an empty text.
std::string SectorAccessText(std::uint8_t access) {
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {kSectorReadable, "readable"},
        {kSectorErasable, "erasable"},
        {kSectorWriteable, "writeable"}};
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if (!(access & bit))
            continue;
        if (!text.empty())
            text += " and ";
        text += name;
    }
    return text;
}

// The result is a view into mapping.sectors, not a copy, so it must not outlive the mapping or a
// change to its sectors.
DfuOutcome<std::span<const DfuMappingSector>> SectorsCovering(const DfuMapping& mapping,
                                                              std::uint32_t address,
                                                              std::uint64_t length,
                                                              std::uint8_t access) {
    const std::span<const DfuMappingSector> sectors(mapping.sectors);
    // An empty range needs no sector and succeeds even at an address outside the layout.
    if (length == 0)
        return sectors.first(0);
    const std::uint64_t end = std::uint64_t{address} + length;
    auto outside = [&](std::uint64_t at) {
        return Fail(STDFUFILES_ERROR_OUTSIDE_MAPPING, "no sector at 0x%08llX in \"%s\"",
                    static_cast<unsigned long long>(at), mapping.name.c_str());
    };
    const DfuMappingSector* first = FindSector(mapping, address);
    if (!first)
        return outside(address);
    const std::size_t begin = static_cast<std::size_t>(first - sectors.data());
    // With 16 KiB sectors from 0x08000000, a range of 0x2000 bytes at 0x08003000 ends at
    // 0x08005000. `at` goes from 0x08000000 to 0x08004000 to 0x08008000, and two sectors are
    // returned.
    std::size_t past = begin;
    // Sorted and without overlap: the range is covered when each sector starts
    // where the one before it ended, until the range's end.
    for (std::uint64_t at = first->address; at < end; ++past) {
        // The size is tested first, as `past` may stand behind the last sector. `at` is then the
        // first address without a sector, which the message names.
        if (past == sectors.size() || sectors[past].address != at)
            return outside(at);
        const DfuMappingSector& sector = sectors[past];
        // All bits asked for must be present, not just one of them. For the first sector the
        // message names the range's own start when that lies inside the sector.
        if ((sector.type & access) != access)
            return Fail(STDFUFILES_ERROR_SECTOR_ACCESS, "no %s sector at 0x%08X in \"%s\"",
                        SectorAccessText(access).c_str(), std::max(sector.address, address),
                        mapping.name.c_str());
        at = std::uint64_t{sector.address} + sector.size;
    }
    return sectors.subspan(begin, past - begin);
}

}  // namespace velmar

/*
 * Reads the date from a date block and words it for the user; a block that fails any test in
 * DatabaseDateOf counts as holding no date.
 */
#include "devicelink/date_block.h"

#include "devicelink/device_memory.h"

namespace velmar {
namespace {

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Both bytes must already be known to be digits: '0' and '7' give 0 * 10 + 7 = 7.
int TwoDigits(std::span<const std::uint8_t> block, std::size_t at) {
    return (block[at] - '0') * 10 + (block[at + 1] - '0');
}

}  // namespace

std::string DatabaseDateOf(std::span<const std::uint8_t> block) {
    // Checked first, since the tests below index the block up to byte 9.
    if (block.size() != device_memory::kDateLength)
        return {};
    for (std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u})
        if (!IsDigit(block[at]))
            return {};
    if (block[2] != '.' || block[5] != '.' || block[8] != '\r' || block[9] != '\n')
        return {};
    const int day = TwoDigits(block, 0);
    const int month = TwoDigits(block, 3);
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return {};
    // Only the eight date characters are returned, without CR LF.
    return std::string(block.begin(), block.begin() + 8);
}

std::string PreviousDatabaseText(std::span<const std::uint8_t> block) {
    const std::string date = DatabaseDateOf(block);
    if (date.empty())
        return "Before the update the Velmar210 held no complete database (it is new, or an "
               "earlier update was interrupted).";
    // The block holds the day of the update that wrote it, not the database's
    // own date: said as what it is.
    return "Before the update the Velmar210 was last updated on " + date + ".";
}

}  // namespace velmar

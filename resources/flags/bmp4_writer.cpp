/*
 * Packs a picture of palette indices into the bytes of a 16-colour bitmap, held in memory. The
 * image is checked first, so the packing loop can address rows and shift indices without tests of
 * its own. The sizes are worked out next, because the headers state them ahead of the data, and
 * everything is then appended to one vector in file order.
 */
#include "bmp4_writer.h"

#include <stdexcept>
#include <string>

namespace velmar {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kPaletteEntries = 16;
constexpr std::int32_t kPixelsPerMetre = 3780;  // 96 dots an inch

// Shifting instead of copying memory puts the low byte first on any host; bits above the sixteenth
// are dropped.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp4(const IndexedImage& image) {
    if (image.palette.size() > kPaletteEntries)
        throw std::invalid_argument("a 16-colour bitmap cannot hold " +
                                    std::to_string(image.palette.size()) + " colours");
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        throw std::invalid_argument("image of " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " has " +
                                    std::to_string(image.pixels.size()) + " pixels");
    // An index that passes is below 16, since the palette holds at most 16 colours, so it fits in
    // four bits. An empty palette refuses every pixel.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        if (image.pixels[i] >= image.palette.size())
            throw std::invalid_argument("pixel " + std::to_string(i) + " uses colour " +
                                        std::to_string(image.pixels[i]) + " of " +
                                        std::to_string(image.palette.size()));

    // Two pixels a byte rounded up, then up to a multiple of 4: width 150 gives 75, then 76; width
    // 151 gives 76 and stays.
    const std::size_t rowBytes = ((static_cast<std::size_t>(image.width) + 1) / 2 + 3) / 4 * 4;
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(image.height);
    const std::size_t offset = kFileHeaderSize + kInfoHeaderSize + kPaletteEntries * 4;

    std::vector<std::uint8_t> out;
    out.reserve(offset + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    PutU32(out, static_cast<std::uint32_t>(offset + pixelBytes));
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(offset));

    PutU32(out, kInfoHeaderSize);
    PutU32(out, static_cast<std::uint32_t>(image.width));
    PutU32(out, static_cast<std::uint32_t>(image.height));
    PutU16(out, 1);
    PutU16(out, 4);
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(pixelBytes));
    PutU32(out, kPixelsPerMetre);
    PutU32(out, kPixelsPerMetre);
    PutU32(out, kPaletteEntries);
    PutU32(out, 0);

    // Missing colours become black: the pixel offset, 14 + 40 + 64 = 118, counts all 16 entries
    // however few the image uses.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const std::uint32_t rgb = i < image.palette.size() ? image.palette[i] : 0;
        out.push_back(static_cast<std::uint8_t>(rgb));        // blue
        out.push_back(static_cast<std::uint8_t>(rgb >> 8));   // green
        out.push_back(static_cast<std::uint8_t>(rgb >> 16));  // red
        out.push_back(0);
    }

    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(y) * image.width];
        std::size_t written = 0;
        for (int x = 0; x < image.width; x += 2) {
            const std::uint8_t high = row[x];
            // An odd width leaves the last byte's low half without a pixel, so it is zero.
            const std::uint8_t low = x + 1 < image.width ? row[x + 1] : 0;
            out.push_back(static_cast<std::uint8_t>(high << 4 | low));
            ++written;
        }
        out.insert(out.end(), rowBytes - written, 0);
    }
    return out;
}

}  // namespace velmar

#pragma once
// Windows bitmap files of 16 colours (4 bits a pixel, uncompressed).
//
// Layout, little-endian:
//   file header (14): "BM", u32 file size, u32 reserved 0, u32 offset of the pixels
//   info header (40): u32 40, i32 width, i32 height (positive: rows bottom-up),
//                     u16 planes 1, u16 bits 4, u32 compression 0, u32 pixel bytes,
//                     i32 x and y pixels per metre, u32 colours used 16, u32 important 0
//   palette: 16 entries B, G, R, 0
//   pixels: rows bottom to top, two pixels a byte (high nibble first), each row
//           padded to a multiple of 4 bytes.
#include <cstdint>
#include <vector>

#include "flag_art.h"

namespace velmar {

// Encodes an image of at most 16 colours. Throws std::invalid_argument when the
// palette is larger or a pixel names a colour outside it.
std::vector<std::uint8_t> EncodeBmp4(const IndexedImage& image);

}  // namespace velmar

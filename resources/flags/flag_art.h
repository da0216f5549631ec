#pragma once
// The seven flags of the language dialog, drawn from their geometry into
// 16-colour pictures. Each flag is described in its own proportions (the
// United Kingdom 60 x 30, Finland 18 x 11, Sweden 16 x 10, the tricolours in
// bands) and sampled at pixel centres into the requested size, so the edges
// stay crisp with a palette of a few exact colours.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmar {

// A picture of palette indices, rows top to bottom.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB, at most 16 entries
    std::vector<std::uint8_t> pixels;    // width * height indices into palette

    std::uint32_t ColorAt(int x, int y) const {
        return palette[pixels[static_cast<std::size_t>(y) * width + x]];
    }
};

enum class Flag { UnitedKingdom, France, Netherlands, Spain, Germany, Finland, Sweden };

// A bitmap resource of the language dialog: number, flag and size in pixels.
struct FlagBitmap {
    int id;
    Flag flag;
    int width;
    int height;
    std::string_view name;
};

inline constexpr std::array<FlagBitmap, 7> kFlagBitmaps{{
    {144, Flag::UnitedKingdom, 150, 87, "United Kingdom"},
    {145, Flag::France, 151, 87, "France"},
    {146, Flag::Netherlands, 151, 87, "Netherlands"},
    {147, Flag::Spain, 151, 87, "Spain"},
    {148, Flag::Germany, 151, 87, "Germany"},
    {149, Flag::Finland, 151, 87, "Finland"},
    {150, Flag::Sweden, 151, 87, "Sweden"},
}};

// Draws a flag stretched over width x height pixels. Throws std::invalid_argument
// for a size that is not positive.
IndexedImage DrawFlag(Flag flag, int width, int height);

}  // namespace velmar

#include "flag_art.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace velmar {

namespace {

// A flag as a function from a point in its own units to a palette index.
struct Design {
    double unitsWide;
    double unitsHigh;
    std::vector<std::uint32_t> palette;
    std::function<std::uint8_t(double u, double v)> paint;
};

// Bands across (vertical = false) or down the flag, in the given proportions.
Design Bands(std::vector<std::uint32_t> colors, std::vector<double> parts, bool vertical) {
    double total = 0;
    for (double p : parts)
        total += p;
    const std::size_t count = colors.size();
    return {vertical ? total : 1.0, vertical ? 1.0 : total, std::move(colors),
            [parts = std::move(parts), vertical, count](double u, double v) -> std::uint8_t {
                double along = vertical ? u : v;
                for (std::size_t i = 0; i < count; ++i) {
                    if (along < parts[i])
                        return static_cast<std::uint8_t>(i);
                    along -= parts[i];
                }
                return static_cast<std::uint8_t>(count - 1);
            }};
}

// A Nordic cross: field, cross, and the cross's offsets and width in flag units.
Design NordicCross(std::uint32_t field, std::uint32_t cross, double wide, double high,
                   double crossLeft, double crossTop, double crossWidth) {
    return {wide, high, {field, cross}, [=](double u, double v) -> std::uint8_t {
                const bool upright = u >= crossLeft && u < crossLeft + crossWidth;
                const bool across = v >= crossTop && v < crossTop + crossWidth;
                return upright || across ? 1 : 0;
            }};
}

// The Union flag on its 60 x 30 grid: blue field; white saltire 6 wide with the
// red saltire (2 wide) counterchanged beside its centre line, the broad white
// uppermost at the hoist; white cross 10 wide; red cross 6 wide.
Design UnionFlag() {
    enum : std::uint8_t { kBlue, kWhite, kRed };
    return {60, 30, {0x012169, 0xFFFFFF, 0xC8102E}, [](double u, double v) -> std::uint8_t {
                const double du = u - 30, dv = v - 15;
                if (std::abs(du) < 3 || std::abs(dv) < 3)
                    return kRed;
                if (std::abs(du) < 5 || std::abs(dv) < 5)
                    return kWhite;
                // Signed distances (in flag units) from the two diagonals; positive
                // below the diagonal, in the direction of growing v.
                const double norm = std::sqrt(5.0);
                const double fromFalling = (2 * v - u) / norm;        // top-left to bottom-right
                const double fromRising = (2 * v - (60 - u)) / norm;  // bottom-left to top-right
                const bool left = du < 0, top = dv < 0;
                // The falling diagonal crosses the top-left and bottom-right quarters,
                // the rising one the other two.
                const double d = (left == top) ? fromFalling : fromRising;
                if (std::abs(d) >= 3)
                    return kBlue;
                // The red lies below the centre line at the hoist, above it in the fly.
                const bool redSide = left ? d > 0 : d < 0;
                return redSide && std::abs(d) < 2 ? kRed : kWhite;
            }};
}

Design DesignOf(Flag flag) {
    switch (flag) {
        case Flag::UnitedKingdom:
            return UnionFlag();
        case Flag::France:
            return Bands({0x002395, 0xFFFFFF, 0xED2939}, {1, 1, 1}, true);
        case Flag::Netherlands:
            return Bands({0xAE1C28, 0xFFFFFF, 0x21468B}, {1, 1, 1}, false);
        case Flag::Spain:
            // The civil flag: red, yellow twice as high, red.
            return Bands({0xAA151B, 0xF1BF00, 0xAA151B}, {1, 2, 1}, false);
        case Flag::Germany:
            return Bands({0x000000, 0xDD0000, 0xFFCE00}, {1, 1, 1}, false);
        case Flag::Finland:
            return NordicCross(0xFFFFFF, 0x002F6C, 18, 11, 5, 4, 3);
        case Flag::Sweden:
            return NordicCross(0x006AA7, 0xFECC02, 16, 10, 5, 4, 2);
    }
    throw std::invalid_argument("unknown flag");
}

}  // namespace

IndexedImage DrawFlag(Flag flag, int width, int height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("flag size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is not positive");
    const Design design = DesignOf(flag);
    IndexedImage image{width, height, design.palette, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) * design.unitsWide / width;
            const double v = (y + 0.5) * design.unitsHigh / height;
            image.pixels[static_cast<std::size_t>(y) * width + x] = design.paint(u, v);
        }
    return image;
}

}  // namespace velmar

#include "sample_generator.h"

#include "dbpackage/database_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace velmar::db {
namespace {

struct City {
    double x, y;    // longitude, latitude
    double weight;  // share of the clustered cameras
};

// Camera density follows traffic: heaviest in Western Europe, where the device
// is sold most.
constexpr City kCities[] = {
    {-0.13, 51.51, 9},   {-2.24, 53.48, 4},   {-1.90, 52.49, 4},   {-4.25, 55.86, 3},
    {-3.19, 55.95, 2},   {-1.55, 53.80, 3},   {-2.59, 51.45, 2},   {-6.26, 53.35, 3},
    {-8.47, 51.90, 1},   {2.35, 48.86, 7},    {4.84, 45.76, 3},    {5.37, 43.30, 3},
    {1.44, 43.60, 2},    {-1.55, 47.22, 2},   {13.40, 52.52, 5},   {11.58, 48.14, 4},
    {9.99, 53.55, 3},    {6.96, 50.94, 3},    {8.68, 50.11, 3},    {9.18, 48.78, 2},
    {16.37, 48.21, 3},   {8.54, 47.37, 2},    {4.90, 52.37, 3},    {4.35, 50.85, 3},
    {-3.70, 40.42, 5},   {2.17, 41.39, 4},    {-0.38, 39.47, 2},   {-5.98, 37.39, 2},
    {-9.14, 38.72, 3},   {12.50, 41.90, 4},   {9.19, 45.46, 4},    {14.27, 40.85, 2},
    {24.94, 60.17, 2},   {23.76, 61.50, 1},   {18.07, 59.33, 3},   {11.97, 57.71, 2},
    {10.75, 59.91, 2},   {12.57, 55.68, 2},   {21.01, 52.23, 2},   {14.42, 50.09, 2},
    {19.04, 47.50, 2},   {26.10, 44.43, 1},   {23.73, 37.98, 1},   {28.98, 41.01, 2},
    {37.62, 55.76, 2},   {-74.01, 40.71, 3},  {-118.24, 34.05, 3}, {-87.63, 41.88, 2},
    {-95.37, 29.76, 1},  {-79.38, 43.65, 2},  {-73.57, 45.50, 1},  {-99.13, 19.43, 1},
    {-46.63, -23.55, 2}, {-58.38, -34.60, 1}, {151.21, -33.87, 2}, {144.96, -37.81, 2},
    {153.03, -27.47, 1}, {174.76, -36.85, 1}, {18.42, -33.92, 1},  {28.05, -26.20, 1},
    {55.27, 25.20, 1},   {139.69, 35.69, 1},  {103.82, 1.35, 1},   {77.21, 28.61, 1},
};

// Land boxes (west, south, east, north) for the cameras outside the cities.
struct Box {
    double west, south, east, north;
};
constexpr Box kLand[] = {
    {-10, 36, 30, 60},    {-6, 50, 2, 58},     {-124, 30, -70, 48},
    {115, -38, 153, -27}, {-55, -30, -40, -5},
};

constexpr int kSpeeds[] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130};

// A small generator on top of mt19937_64, whose output the standard fixes,
// with distributions of our own so the list is the same with every library.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    std::size_t Index(std::size_t count) { return static_cast<std::size_t>(Uniform() * count); }
    double Normal() {
        // Box-Muller; 1 - u keeps the logarithm finite.
        const double u = 1.0 - Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * Uniform());
    }
    template <typename Items>
    std::size_t Weighted(const Items& items, double total) {
        double pick = Uniform() * total;
        for (std::size_t i = 0; i < std::size(items); ++i) {
            if ((pick -= items[i].weight) < 0)
                return i;
        }
        return std::size(items) - 1;
    }

private:
    std::mt19937_64 engine_;
};

struct Camera {
    double x = 0, y = 0;
    int type = 1, speed = 50, attribute = 0, direction = 0;
};

double TotalWeight() {
    double total = 0;
    for (const City& city : kCities)
        total += city.weight;
    return total;
}

Camera Place(Random& random) {
    static const double total = TotalWeight();
    Camera camera;
    if (random.Uniform() < 0.85) {
        const City& city = kCities[random.Weighted(kCities, total)];
        // Dense centres with suburbs and roads leading out.
        const double spread = random.Uniform() < 0.6 ? 0.06 : 0.4;
        camera.x = city.x + random.Normal() * spread / std::cos(city.y * std::numbers::pi / 180);
        camera.y = city.y + random.Normal() * spread;
    } else {
        const Box& box = kLand[random.Index(std::size(kLand))];
        camera.x = random.Uniform(box.west, box.east);
        camera.y = random.Uniform(box.south, box.north);
    }
    camera.y = std::clamp(camera.y, -89.9, 89.9);
    camera.x = std::remainder(camera.x, 360.0);
    camera.speed = kSpeeds[random.Index(std::size(kSpeeds))];
    camera.attribute = static_cast<int>(random.Index(4));
    camera.direction = static_cast<int>(random.Index(360));
    return camera;
}

// Writes the lines of the list. Numbers are written without the locale, which
// may want a decimal comma.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    bool Write(std::uint64_t id, const Camera& camera) {
        line_.clear();
        Put(id);
        Put(camera.x, std::chars_format::fixed, 6);
        Put(camera.y, std::chars_format::fixed, 6);
        Put(camera.type);
        Put(camera.speed);
        Put(camera.attribute);
        Put(camera.direction);
        line_ += "synthetic\n";
        return std::fwrite(line_.data(), 1, line_.size(), out_) == line_.size();
    }

private:
    template <typename T, typename... Format>
    void Put(T value, Format... format) {
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, value, format...);
        line_.append(text, result.ptr);
        line_ += ',';
    }

    std::FILE* out_;
    std::string line_;
};

}  // namespace

bool WriteSampleList(std::FILE* out, const SampleOptions& options) {
    // The heading says what the list is, so that no release ships it by mistake.
    const std::string heading = "ID,LONGITUDE,LATITUDE,TYPE,SPEED,ATTRIBUTE,DIRECTION,NOTE " +
                                std::string(kSampleListMark) + "\n";
    static constexpr int kSingleTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Random random(options.seed);
    LineWriter writer(out);
    bool ok = std::fputs(heading.c_str(), out) >= 0;
    for (std::uint64_t id = 1; ok && id <= options.records; ++id) {
        Camera camera = Place(random);
        // One camera in ten starts a pair, when there is room for its partner.
        if (id < options.records && random.Uniform() < 0.1) {
            camera.type = 50;
            ok = writer.Write(id, camera);
            // The pair's second camera lies one to five kilometres down the road.
            const double heading = camera.direction * std::numbers::pi / 180;
            const double distance = random.Uniform(0.01, 0.05);
            camera.x += distance * std::sin(heading);
            camera.y += distance * std::cos(heading);
            camera.type = 55;
            ++id;
        } else {
            camera.type = kSingleTypes[random.Index(std::size(kSingleTypes))];
        }
        ok = ok && writer.Write(id, camera);
    }
    return ok;
}

}  // namespace velmar::db

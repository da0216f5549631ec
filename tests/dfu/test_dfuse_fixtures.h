#pragma once
// Small DfuSe images described by target and elements.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dfu/dfuse_format.h"
#include "support/test_support.h"

namespace velmar::test {

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// `count` bytes counting up from `first`.
inline std::vector<std::uint8_t> Ramp(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline DfuseElement Element(std::uint32_t address, std::vector<std::uint8_t> data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    return {address, size, std::move(data)};
}

// Three targets: firmware-like alternate 0 with two elements, a named data
// target with an empty element, and an image without elements.
inline DfuseFile SeveralTargets() {
    DfuseFile file;
    file.vendor = 0x1234;
    file.product = 0xABCD;
    file.release = 0x0200;
    file.images.push_back(
        {0, "", {Element(0x08000000, Ramp(300)), Element(0x08004000, Ramp(17, 9))}});
    file.images.push_back({1, "Velmar210 Data", {Element(0, {}), Element(0x003FB000, Ramp(20))}});
    file.images.push_back({1, "", {}});
    return file;
}

}  // namespace velmar::test

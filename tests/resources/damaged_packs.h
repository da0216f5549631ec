#pragma once
// Language packs damaged the way a broken copy or a bad disk leaves them: a
// valid pack with tree, data and names offsets, node bytes, lengths and the
// size a compressed entry claims changed, each of which would lead the resource
// system outside the file.
#include <cstdint>
#include <string>
#include <vector>

namespace velmar::test {

struct DamagedPack {
    std::string what;
    std::vector<std::uint8_t> bytes;
};

// `pack` must be a resource file as rcc writes it (version 2 or 3: nodes of 22
// bytes, one after the other up to the file's end), with at least one folder
// below the root and one file.
inline std::vector<DamagedPack> DamagedPacks(const std::vector<std::uint8_t>& pack) {
    auto get32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
               std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    const std::uint32_t size = static_cast<std::uint32_t>(pack.size());
    const std::size_t tree = get32(pack, 8), data = get32(pack, 12);
    const std::size_t nodes = (pack.size() - tree) / 22;
    auto node = [&](std::size_t i) { return tree + 22 * i; };
    auto flags = [&](std::size_t i) { return pack[node(i) + 4] << 8 | pack[node(i) + 5]; };
    std::size_t folder = 0, file = 0, compressed = 0;
    for (std::size_t i = 1; i < nodes; ++i) {
        if ((flags(i) & 2) && !folder)
            folder = i;
        if (!(flags(i) & 2) && !file)
            file = i;
        if ((flags(i) & 5) && !compressed)
            compressed = i;
    }
    const std::size_t entry = file ? data + get32(pack, node(file) + 10) : 0;

    std::vector<DamagedPack> out;
    auto damage = [&](std::string what, auto change) {
        DamagedPack damaged{std::move(what), pack};
        change(damaged.bytes);
        out.push_back(std::move(damaged));
    };
    damage("tree offset at the last byte", [&](auto& b) { put32(b, 8, size - 1); });
    damage("tree offset past the end", [&](auto& b) { put32(b, 8, 0xFFFFFF00u); });
    damage("data offset near the end", [&](auto& b) { put32(b, 12, size - 2); });
    damage("names offset near the end", [&](auto& b) { put32(b, 16, size - 3); });
    damage("root lists 0x7FFFFFFF children", [&](auto& b) { put32(b, node(0) + 6, 0x7FFFFFFF); });
    damage("root lists a negative number of children",
           [&](auto& b) { put32(b, node(0) + 6, 0xFFFFFFFE); });
    damage("root's first child past the tree", [&](auto& b) { put32(b, node(0) + 10, 100000); });
    damage("root's first child is the root", [&](auto& b) { put32(b, node(0) + 10, 0); });
    damage("a folder's children include the folder",
           [&](auto& b) { put32(b, node(folder) + 10, static_cast<std::uint32_t>(folder)); });
    damage("a folder lists every node", [&](auto& b) {
        put32(b, node(folder) + 6, static_cast<std::uint32_t>(nodes - 1));
        put32(b, node(folder) + 10, 1);
    });
    damage("name offset past the end", [&](auto& b) { put32(b, node(file), 0x00FFFFF0); });
    damage("negative name offset", [&](auto& b) { put32(b, node(file), 0xFFFFFFF0); });
    damage("data offset of a file past the end",
           [&](auto& b) { put32(b, node(file) + 10, 0x7FFFFFF0); });
    damage("negative data offset of a file",
           [&](auto& b) { put32(b, node(file) + 10, 0xFFFFFFF0); });
    damage("data length past the end", [&](auto& b) { put32(b, entry, 0x7FFFFFFF); });
    damage("a file turned into a folder", [&](auto& b) {
        b[node(file) + 5] = 2;
        put32(b, node(file) + 6, 0x00100000);
    });
    damage("every byte of a folder node 0xFF",
           [&](auto& b) { std::fill_n(b.begin() + node(folder), 22, 0xFF); });
    damage("every byte of a file node 0xFF",
           [&](auto& b) { std::fill_n(b.begin() + node(file), 22, 0xFF); });
    damage("a file claims to unpack to 1 GiB", [&](auto& b) {
        b[node(file) + 5] = 1;  // zlib: the unpacked size comes first
        put32(b, entry + 4, 0x40000000);
    });
    if (compressed) {
        damage("a compressed file's frame damaged", [&](auto& b) {
            const std::size_t at = data + get32(b, node(compressed) + 10) + 4;
            put32(b, at, 0xFFFFFFFF);
        });
    }
    return out;
}

}  // namespace velmar::test

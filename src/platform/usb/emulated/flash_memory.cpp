/*
 * Models a flash as one byte array under a sorted list of sectors. The constructor lays the
 * sectors end to end from the base address, so a lookup by address needs no gap handling. Erase,
 * Program and Store change the bytes and then pass the changed range to WriteThrough, which does
 * nothing until AttachFile has bound a file. These three and Read do not check their range;
 * callers have to make sure of it, with Contains or Allows.
 */
#include "platform/usb/emulated/flash_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velmar {

FlashMemory::FlashMemory(std::string name, std::uint32_t base, std::vector<FlashSectorGroup> groups)
    : base_(base) {
    char text[64];
    std::snprintf(text, sizeof text, "/0x%08X/", base);
    layout_ = "@" + name + text;
    std::uint32_t address = base;
    // Four 16 KiB, one 64 KiB and seven 128 KiB sectors of type 'a' at 0x08000000 add
    // "/0x08000000/04*016Ka,01*064Ka,07*128Ka" to the name.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const FlashSectorGroup& group = groups[g];
        std::snprintf(text, sizeof text, "%s%02u*%03uK%c", g ? "," : "", group.count,
                      group.size / 1024, group.type);
        layout_ += text;
        for (std::uint32_t i = 0; i < group.count; ++i) {
            // The letter becomes access bits: 'a' gives 1 (read), 'g' gives 7 (read, erase and
            // write).
            sectors_.push_back(
                {address, group.size, static_cast<std::uint8_t>(group.type - 'a' + 1)});
            address += group.size;
        }
    }
    bytes_.assign(address - base, 0xFF);
}

FlashMemory::~FlashMemory() = default;

const FlashSector* FlashMemory::SectorAt(std::uint32_t address) const {
    if (address < base_ || address - base_ >= bytes_.size())
        return nullptr;
    // Finds the first sector that starts after the address; the one before it holds the address.
    // The range check above guarantees that there is one before it.
    auto it = std::upper_bound(sectors_.begin(), sectors_.end(), address,
                               [](std::uint32_t a, const FlashSector& s) { return a < s.address; });
    return &*std::prev(it);
}

bool FlashMemory::Contains(std::uint32_t address, std::uint32_t length) const {
    // Subtracting, rather than adding address and length, keeps the test free of 32-bit overflow.
    // A zero length passes even right at the end.
    return address >= base_ && address - base_ <= bytes_.size() &&
           length <= bytes_.size() - (address - base_);
}

bool FlashMemory::Allows(std::uint32_t address, std::uint32_t length, std::uint8_t access) const {
    if (!Contains(address, length))
        return false;
    // 64 bits, so that a range ending at 4 GiB does not wrap to 0 and skip the loop.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    for (std::uint64_t a = address; a < end;) {
        const FlashSector* sector = SectorAt(static_cast<std::uint32_t>(a));
        if ((sector->access & access) != access)
            return false;
        a = static_cast<std::uint64_t>(sector->address) + sector->size;
    }
    return true;
}

void FlashMemory::Erase(const FlashSector& sector) {
    const std::uint32_t offset = sector.address - base_;
    std::fill_n(bytes_.begin() + offset, sector.size, 0xFF);
    WriteThrough(offset, sector.size);
}

std::size_t FlashMemory::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
    const std::uint32_t offset = address - base_;
    std::uint8_t* cell = bytes_.data() + offset;
    std::size_t overwritten = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Programming cannot set a bit: cell 0xF0 with data 0x3C is counted, as ~0xF0 & 0x3C is
        // 0x0C, and the cell becomes 0x30.
        overwritten += (~cell[i] & data[i]) != 0;
        cell[i] &= data[i];
    }
    WriteThrough(offset, static_cast<std::uint32_t>(data.size()));
    return overwritten;
}

void FlashMemory::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    if (out.empty())
        return;  // an empty span may have no storage at all
    std::memcpy(out.data(), bytes_.data() + (address - base_), out.size());
}

void FlashMemory::Store(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.empty())
        return;
    std::memcpy(bytes_.data() + (address - base_), data.data(), data.size());
    WriteThrough(address - base_, static_cast<std::uint32_t>(data.size()));
}

void FlashMemory::AttachFile(const std::string& path) {
    // "r+b" keeps the contents and fails when there is no file; "w+b", used below for a new one,
    // would empty it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r+b"));
    if (file) {
        std::fseek(file.get(), 0, SEEK_END);
        const long size = std::ftell(file.get());
        if (size != static_cast<long>(bytes_.size()))
            throw std::runtime_error("memory file " + path + " has " + std::to_string(size) +
                                     " bytes, expected " + std::to_string(bytes_.size()));
        std::rewind(file.get());
        if (std::fread(bytes_.data(), 1, bytes_.size(), file.get()) != bytes_.size())
            throw std::runtime_error("cannot read memory file " + path);
        file_ = std::move(file);
        filePath_ = path;
        return;
    }
    // Only a missing file is created. Any other failure throws, so that a file that exists but
    // cannot be opened is not replaced.
    if (errno != ENOENT)
        throw std::runtime_error("cannot open memory file " + path + ": " + std::strerror(errno));
    file.reset(std::fopen(path.c_str(), "w+b"));
    if (!file)
        throw std::runtime_error("cannot create memory file " + path + ": " + std::strerror(errno));
    file_ = std::move(file);
    filePath_ = path;
    WriteThrough(0, static_cast<std::uint32_t>(bytes_.size()));
}

void FlashMemory::WriteThrough(std::uint32_t offset, std::uint32_t length) {
    if (!file_ || length == 0)
        return;
    // Written at once so that another process sees the device as this one left it.
    if (std::fseek(file_.get(), offset, SEEK_SET) != 0 ||
        std::fwrite(bytes_.data() + offset, 1, length, file_.get()) != length ||
        std::fflush(file_.get()) != 0)
        throw std::runtime_error("cannot write memory file " + filePath_);
}

}  // namespace velmar

#pragma once
// One memory of the emulated device, as an alternate setting exposes it: sectors
// with access bits, flash semantics (erased bytes read 0xFF, programming only
// clears bits), and optionally a file that keeps the contents across runs.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// COUNT sectors of SIZE bytes, access type 'a'..'g' (bits: 1 read, 2 erase, 4 write).
struct FlashSectorGroup {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    char type = 'a';
};

struct FlashSector {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t access = 0;
};

inline constexpr std::uint8_t kFlashRead = 1;
inline constexpr std::uint8_t kFlashErase = 2;
inline constexpr std::uint8_t kFlashWrite = 4;

class FlashMemory {
public:
    // `name` is the memory's name as the layout string shows it, trailing blank included.
    FlashMemory(std::string name, std::uint32_t base, std::vector<FlashSectorGroup> groups);
    ~FlashMemory();
    FlashMemory(const FlashMemory&) = delete;
    FlashMemory& operator=(const FlashMemory&) = delete;

    // The interface string of the alternate setting: "@Name/0xADDRESS/NN*SSSKt,...".
    const std::string& Layout() const { return layout_; }
    std::uint32_t Base() const { return base_; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    const std::vector<FlashSector>& Sectors() const { return sectors_; }

    // The sector holding `address`, or null outside the memory.
    const FlashSector* SectorAt(std::uint32_t address) const;
    // True when every byte of [address, address + length) lies in sectors with all `access` bits.
    bool Allows(std::uint32_t address, std::uint32_t length, std::uint8_t access) const;
    bool Contains(std::uint32_t address, std::uint32_t length) const;

    void Erase(const FlashSector& sector);
    // Clears the bits that are clear in `data`; returns how many bytes asked for a
    // bit that was already clear (programming over unerased flash).
    std::size_t Program(std::uint32_t address, std::span<const std::uint8_t> data);
    void Read(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Test and set-up access that bypasses flash semantics.
    void Store(std::uint32_t address, std::span<const std::uint8_t> data);
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

    // Keeps the contents in `path`: loads it when it exists (it must have exactly
    // Size() bytes), otherwise creates it from the current contents. Every later
    // change is written through. Throws std::runtime_error with the reason.
    void AttachFile(const std::string& path);

private:
    void WriteThrough(std::uint32_t offset, std::uint32_t length);

    std::string layout_;
    std::uint32_t base_;
    std::vector<FlashSector> sectors_;
    std::vector<std::uint8_t> bytes_;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string filePath_;
};

}  // namespace velmar

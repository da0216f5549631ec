// Memory-layout strings as a device names its alternate settings
// ("@Name /0xADDRESS/COUNT*SIZEUt,..."). What parses must be a list of sectors
// in which every sector is found by its first and last address.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/dfu/memory_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = velmar::ParseMemoryLayout(text, static_cast<std::uint8_t>(size));
    if (!parsed)
        return 0;
    for (const DfuMappingSector& sector : parsed->sectors) {
        if (sector.size == 0 || std::uint64_t{sector.address} + sector.size > 0x100000000ull) {
            std::fprintf(stderr, "sector at 0x%08X of %u bytes\n", sector.address, sector.size);
            std::abort();
        }
        const auto* first = velmar::FindSector(parsed.value(), sector.address);
        const auto* last = velmar::FindSector(parsed.value(), sector.address + sector.size - 1);
        if (first != &sector || last != &sector) {
            std::fprintf(stderr, "sector at 0x%08X is not found by its own addresses\n",
                         sector.address);
            std::abort();
        }
    }
    return 0;
}

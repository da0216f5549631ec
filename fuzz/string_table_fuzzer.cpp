// String tables in both forms: the stored form a resource module carries, and
// the source form the build compiles. A source that reads must store and read
// back to the same table.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "strings/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto table = velmar::StringTable::Parse(std::as_bytes(std::span(data, size)));
        for (const auto& [key, text] : table.entries())
            table.Find(key);
    } catch (const std::runtime_error&) {
    }
    velmar::StringTable source;
    try {
        source = velmar::StringTable::ParseSource({reinterpret_cast<const char*>(data), size},
                                                  "fuzz.strings");
    } catch (const std::runtime_error&) {
        return 0;
    }
    const auto stored = source.Serialize();
    try {
        if (velmar::StringTable::Parse(stored).entries() == source.entries())
            return 0;
        std::fprintf(stderr, "the stored form reads back differently\n");
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "the stored form of a source is refused: %s\n", e.what());
    }
    std::abort();
}

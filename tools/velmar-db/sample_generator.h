#pragma once
// A synthetic camera list with the shape of the real one: a heading line, then
// one camera a line with most of them clustered around cities worldwide and
// the rest spread over the land masses, every type code, pairs of type 50 and
// 55 on consecutive lines (type codes 1 to 12 besides), and directions 0 to 359. The same seed
// always gives the same list.
#include <cstdint>
#include <cstdio>

namespace velmar::db {

struct SampleOptions {
    std::uint64_t records = 50000;
    std::uint64_t seed = 1;
};

// Writes the list to out; false when a write failed (errno tells why).
bool WriteSampleList(std::FILE* out, const SampleOptions& options);

}  // namespace velmar::db

#pragma once
// The benchmarks' quick mode (VELMAR_BENCH_QUICK=1, set by scripts/bench --quick
// as CI runs it): small sizes and one iteration, which proves that a benchmark
// still runs and prints every figure, without measuring anything.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace velmar::bench {

inline bool QuickMode() {
    const char* value = std::getenv("VELMAR_BENCH_QUICK");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// `full` in a normal run, `quick` in quick mode.
template <typename T>
T QuickOr(T quick, T full) {
    return QuickMode() ? quick : full;
}

// For ->Apply(): one iteration in quick mode; otherwise the benchmark as registered.
inline void OnceWhenQuick(benchmark::internal::Benchmark* b) {
    if (QuickMode())
        b->Iterations(1);
}

}  // namespace velmar::bench

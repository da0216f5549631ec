// DfuSe files at the size of the device's data memory (4 MiB; 256 KiB in quick
// mode): writing, checking and reading back, filtering for erase, and the whole
// build of a DfuSe file from a file on disk as an update does it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devicelink/gpsl.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/image_filter.h"
#include "platform/dfu/memory_layout.h"
#include "platform/message_box.h"
#include "quick_mode.h"

namespace {

// FullImage supplies the same one-element image to all the benchmarks here: three work on it in
// memory, while the last writes its bytes to disk and takes them through the global g_gpsl. Inputs
// are prepared ahead of each timed loop. The size depends on an environment variable, so it is set
// at start-up and cannot be constexpr.
const std::uint32_t kDataMemory = velmar::bench::QuickOr(256u, 4096u) * 1024;

velmar::DfuseFile FullImage() {
    velmar::DfuseFile file;
    std::vector<std::uint8_t> data(kDataMemory);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 131);
    file.images.push_back({1, "", {{0, kDataMemory, std::move(data)}}});
    return file;
}

void BM_Serialize(benchmark::State& state) {
    const auto file = FullImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmar::SerializeDfuse(file));
    // Counts payload bytes only, so whatever the format adds around them does not raise the rate.
    state.SetBytesProcessed(state.iterations() * kDataMemory);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->Apply(velmar::bench::OnceWhenQuick);

void BM_Parse(benchmark::State& state) {
    // Serialized once ahead of the loop, so that only parsing is timed.
    const auto bytes = velmar::SerializeDfuse(FullImage()).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmar::ParseDfuse(bytes));
    state.SetBytesProcessed(state.iterations() * kDataMemory);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Apply(velmar::bench::OnceWhenQuick);

void BM_FilterForErase(benchmark::State& state) {
    // The copy is needed: a reference would dangle once the temporary file is destroyed.
    const auto image = FullImage().images[0];
    // The sectors cover the image exactly: 4194304 / 4096 gives "1024*004Kg", and quick mode gives
    // "64*004Kg".
    const std::string layout =
        "@Velmar210 Data /0x00000000/" + std::to_string(kDataMemory / 4096) + "*004Kg";
    const auto mapping = velmar::ParseMemoryLayout(layout, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmar::FilterImage(image, mapping.value(), OPERATION_ERASE));
}
BENCHMARK(BM_FilterForErase)->Unit(benchmark::kMillisecond)->Apply(velmar::bench::OnceWhenQuick);

// AddFile, BuildImage and WriteDfuFile of one 4 MiB package file.
void BM_DfuFileFromFile(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "velmar-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so dir holds the real path afterwards.
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::string bin = dir + "/Velmar210DB.bin";
    const auto data = FullImage().images[0].elements[0].data;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // AddFile needs them.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    velmar::ResetGpsl(dir + "/DFUpdate_corvane");
    for (auto _ : state) {
        g_gpsl.AddFile(bin, 0);
        g_gpsl.BuildImage(1);
        g_gpsl.WriteDfuFile(dir + "/Velmar210DB.dfu");
    }
    state.SetBytesProcessed(state.iterations() * kDataMemory);
    // Runs after the last iteration, so the clean-up is not timed.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DfuFileFromFile)->Unit(benchmark::kMillisecond)->Apply(velmar::bench::OnceWhenQuick);

}  // namespace

BENCHMARK_MAIN();

// Speed of the cipher: the block transform for every key and block size in
// both directions, and the whole-file decryption of a 16 MiB database (1 MiB in
// quick mode) against the bare transform on the same data. compare.sh turns
// these into ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/rijndael.h"
#include "quick_mode.h"

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kKey = "c03e5ab1d94f27e8a6b0c3d5e1f49a72";

std::vector<std::uint8_t> Data(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

void Keyed(CRijndael& cipher, int keyLength, int blockSize) {
    const std::vector<std::uint8_t> chain(32, 0);
    cipher.SetKey(kKey, chain, keyLength, blockSize, CRijndael::ECB, CRijndael::ZEROES);
}

// Args: key length, block size (bytes). ECB over a 64 KiB buffer.
void BM_Encrypt(benchmark::State& state) {
    CRijndael cipher;
    Keyed(cipher, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto size = kBufferSize / 96 * 96;  // whole blocks of every size
    auto in = Data(size);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        cipher.Encrypt(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Decrypt(benchmark::State& state) {
    CRijndael cipher;
    Keyed(cipher, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto size = kBufferSize / 96 * 96;
    auto in = Data(size);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        cipher.Decrypt(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void AllSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"key", "block"});
    for (int key : {16, 24, 32})
        for (int block : {16, 24, 32})
            b->Args({key, block});
}
BENCHMARK(BM_Encrypt)->Apply(AllSizes)->Apply(velmar::bench::OnceWhenQuick);
BENCHMARK(BM_Decrypt)->Apply(AllSizes)->Apply(velmar::bench::OnceWhenQuick);

// The size of a database file, in MiB.
void FileSize(benchmark::internal::Benchmark* b) {
    b->ArgName("MiB")->Arg(velmar::bench::QuickOr(1, 16));
    velmar::bench::OnceWhenQuick(b);
}

// The database settings: the bare transform over the bytes of a file...
void BM_DecryptMemory(benchmark::State& state) {
    const auto fileSize = static_cast<std::size_t>(state.range(0)) * kMiB;
    CRijndael cipher;
    Keyed(cipher, 32, 32);
    auto in = Data(fileSize);
    std::vector<std::uint8_t> out(fileSize);
    for (auto _ : state) {
        cipher.Decrypt(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_DecryptMemory)->Apply(FileSize)->Unit(benchmark::kMillisecond);

// ...and DecryptFile on the same amount, file to file.
void BM_DecryptFile(benchmark::State& state) {
    namespace fs = std::filesystem;
    const auto fileSize = static_cast<std::size_t>(state.range(0)) * kMiB;
    const fs::path folder =
        fs::temp_directory_path() / ("velmar-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string plain = (folder / "plain").string();
    const std::string encrypted = (folder / "encrypted").string();
    const std::string decrypted = (folder / "decrypted").string();
    {
        const auto data = Data(fileSize);
        std::ofstream(plain, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    CRijndael cipher;
    Keyed(cipher, 32, 32);
    cipher.EncryptFile(plain, encrypted);
    for (auto _ : state) {
        // The update decrypts into a new working file; truncating the
        // file of the previous round is not part of that.
        state.PauseTiming();
        fs::remove(decrypted);
        state.ResumeTiming();
        cipher.DecryptFile(encrypted, decrypted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    fs::remove_all(folder);
}
BENCHMARK(BM_DecryptFile)->Apply(FileSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

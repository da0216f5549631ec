// Speed of the cipher: the block transform for every key and block size in
// both directions, and the whole-file decryption of a 16 MiB database against
// the bare transform on the same data. compare.sh turns these into ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/rijndael.h"

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kFileSize = 16 * 1024 * 1024;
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
BENCHMARK(BM_Encrypt)->Apply(AllSizes);
BENCHMARK(BM_Decrypt)->Apply(AllSizes);

// The database settings: the bare transform over the 16 MiB of a file...
void BM_DecryptMemory16MiB(benchmark::State& state) {
    CRijndael cipher;
    Keyed(cipher, 32, 32);
    auto in = Data(kFileSize);
    std::vector<std::uint8_t> out(kFileSize);
    for (auto _ : state) {
        cipher.Decrypt(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DecryptMemory16MiB)->Unit(benchmark::kMillisecond);

// ...and DecryptFile on the same amount, file to file.
void BM_DecryptFile16MiB(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("velmar-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string plain = (folder / "plain").string();
    const std::string encrypted = (folder / "encrypted").string();
    const std::string decrypted = (folder / "decrypted").string();
    {
        const auto data = Data(kFileSize);
        std::ofstream(plain, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    CRijndael cipher;
    Keyed(cipher, 32, 32);
    cipher.EncryptFile(plain, encrypted);
    for (auto _ : state) {
        // The update decrypts into a new working file; truncating a 16 MiB
        // file from the previous round is not part of that.
        state.PauseTiming();
        fs::remove(decrypted);
        state.ResumeTiming();
        cipher.DecryptFile(encrypted, decrypted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    fs::remove_all(folder);
}
BENCHMARK(BM_DecryptFile16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

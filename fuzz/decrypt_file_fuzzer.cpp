// An encrypted database file (check block and ciphertext) as DecryptFile reads it
// through the double-buffered reader, with the database's cipher settings.
#include <array>
#include <cstdio>
#include <stdexcept>

#include "crypto/rijndael.h"
#include "fuzz_files.h"

namespace {
// The key the test fixture cameras_E.txt (the seed) was encrypted with.
constexpr const char* kFixtureKey = "c03e5ab1d94f27e8a6b0c3d5e1f49a72";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = velmar::fuzz::WriteFile("cameras_E.txt", data, size);
    const std::string output = velmar::fuzz::Folder() + "cameras.bin";
    std::remove(output.c_str());
    const std::array<std::uint8_t, 32> chain{};
    CRijndael cipher;
    cipher.SetKey(kFixtureKey, chain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    try {
        cipher.DecryptFile(input, output);
    } catch (const std::runtime_error&) {
        // A damaged file is reported by its message; that is the expected end.
    }
    return 0;
}

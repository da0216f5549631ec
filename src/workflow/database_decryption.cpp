#include "workflow/database_decryption.h"

#include <array>
#include <cstdint>

#include "crypto/rijndael.h"

namespace velmar {

void DecryptDatabase(const std::string& key, const std::string& inPath,
                     const std::string& outPath) {
    // 32-byte key and block, ECB, zero padding; the chain block is not used in ECB
    // but must be given. A cipher object of its own keeps the round keys only for
    // the time of one decryption.
    constexpr int kKeyLength = 32;
    constexpr int kBlockSize = 32;
    const std::array<std::uint8_t, kBlockSize> chain{};
    CRijndael cipher;
    cipher.SetKey(key, chain, kKeyLength, kBlockSize, CRijndael::ECB, CRijndael::ZEROES);
    cipher.DecryptFile(inPath, outPath);
}

}  // namespace velmar

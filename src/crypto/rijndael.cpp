/*
 * Encrypts and decrypts runs of whole blocks with a cipher whose state lives in the object: two
 * round key schedules, a round count and a running chain block. SetKey must succeed first; until
 * then the block operations, padding, Xor and the chain reset throw. Encrypt and Decrypt check the
 * areas, then pick the template instance for the block size, which loops over the blocks in the
 * stored mode. In CBC and CFB the chain carries over between calls, so a message can be passed in
 * consecutive pieces until RestartChain begins a new one.
 */
#include "crypto/rijndael.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using velmar::rijndael::kMaxColumns;
using velmar::rijndael::kMaxRounds;
using velmar::rijndael::kTables;

constexpr const char* kNotInitialized =
    "FileCrypt ERROR: Encryption/Decryption Object not Initialized!";
constexpr const char* kIllegalBlockSize = "Illegal Block Size!";

// Serves key and block lengths alike, in bytes. The divisions by 4 in SetKey and the dispatch by
// block size rely on no other value getting through.
bool IsCipherSize(int size) {
    return size == 16 || size == 24 || size == 32;
}

// Wipes key material in a way the compiler may not drop as a dead store.
template <typename T>
void Wipe(T& object) {
    // T is deduced as the array type, so sizeof covers the whole array; a pointer argument would
    // wipe only the pointer.
    explicit_bzero(&object, sizeof object);
}

std::uint32_t SubWord(std::uint32_t w) {
    const auto& s = kTables.sbox;
    // Each byte is widened to unsigned 32 bits before its shift, as a promoted int of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return std::uint32_t{s[w >> 24]} << 24 | std::uint32_t{s[(w >> 16) & 0xff]} << 16 |
           std::uint32_t{s[(w >> 8) & 0xff]} << 8 | s[w & 0xff];
}

// Rotates left by one byte: 0x01020304 becomes 0x02030401.
std::uint32_t RotWord(std::uint32_t w) {
    return w << 8 | w >> 24;
}

bool PartlyOverlap(std::span<const std::uint8_t> a, std::span<std::uint8_t> b) {
    if (a.data() == b.data())
        return false;
    // std::less orders pointers into unrelated arrays too, where the built-in < gives no specified
    // result.
    const std::less<const std::uint8_t*> before;
    // Two ranges meet when each starts before the other ends. Adjacent areas pass: with a at 0 to
    // 32 and b at 32 to 64, the second test is 32 < 32. The full size of b counts, even beyond the
    // input's length.
    return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

}  // namespace

// When key and block have the same length, row 0 of m_encryptKeys is the key itself, so the
// schedules are wiped like a key.
CRijndael::~CRijndael() {
    Wipe(m_encryptKeys);
    Wipe(m_decryptKeys);
    Wipe(m_initialChain);
    Wipe(m_chain);
}

void CRijndael::SetKey(std::string_view keyData, std::span<const std::uint8_t> chain, int keyLength,
                       int blockSize, std::uint32_t operationMode, std::uint32_t paddingMode) {
    if (keyData.data() == nullptr)
        throw std::runtime_error("FileCrypt ERROR: No Key DataSpecified!");
    // An empty key would also make the modulo in the key loop below divide by zero.
    if (keyData.empty())
        throw std::runtime_error("FileCrypt ERROR: Key Data Length should be > 0!");
    if (!IsCipherSize(keyLength))
        throw std::runtime_error("Illegal Key Length!");
    if (!IsCipherSize(blockSize))
        throw std::runtime_error(kIllegalBlockSize);
    if (operationMode > CFB)
        throw std::runtime_error("FileCrypt ERROR: Illegal Operation Mode!");
    if (paddingMode > PADCOUNT)
        throw std::runtime_error("FileCrypt ERROR: Illegal Padding Mode!");
    if (chain.size() < static_cast<std::size_t>(blockSize))
        throw std::runtime_error("FileCrypt ERROR: Initial chain block of " +
                                 std::to_string(chain.size()) + " bytes is shorter than the " +
                                 std::to_string(blockSize) + "-byte block!");

    m_operationMode = operationMode;
    m_paddingMode = paddingMode;

    std::uint8_t key[32];
    // A 5-byte "abcde" with keyLength 16 gives "abcdeabcdeabcdea".
    for (int i = 0; i < keyLength; ++i)
        key[i] = static_cast<std::uint8_t>(keyData[static_cast<std::size_t>(i) % keyData.size()]);

    // Two copies: this one stays fixed for RestartChain, while m_chain advances with each CBC or
    // CFB block.
    std::memcpy(m_initialChain, chain.data(), static_cast<std::size_t>(blockSize));
    std::memcpy(m_chain, chain.data(), static_cast<std::size_t>(blockSize));
    m_blockSize = blockSize;
    m_keyLength = keyLength;

    const int nb = blockSize / 4;
    const int nk = keyLength / 4;
    // The larger of the two sizes decides: 4 and 4 words give 10 rounds, and 8 in either gives 14,
    // which is kMaxRounds.
    m_rounds = std::max(nb, nk) + 6;

    // Key expansion into (rounds + 1) * Nb words.
    std::uint32_t w[(kMaxRounds + 1) * kMaxColumns];
    const int words = (m_rounds + 1) * nb;
    for (int i = 0; i < nk; ++i)
        w[i] = velmar::rijndael::LoadColumn(key + 4 * i);
    // Each word is the one nk places back XORed with a value made from its predecessor. The
    // largest rcon index comes from a 16-byte key with a 32-byte block: 120 words, so i = 116
    // reads entry 28 of 30.
    for (int i = nk; i < words; ++i) {
        std::uint32_t t = w[i - 1];
        if (i % nk == 0)
            t = SubWord(RotWord(t)) ^ std::uint32_t{kTables.rcon[i / nk - 1]} << 24;
        else if (nk == 8 && i % nk == 4)
            t = SubWord(t);
        w[i] = w[i - nk] ^ t;
    }
    // Rows are cut by block width, not key width: with nk = 6 and nb = 4, row 1 is w[4] to w[7],
    // which straddles two key groups.
    for (int r = 0; r <= m_rounds; ++r)
        for (int c = 0; c < nb; ++c)
            m_encryptKeys[r][c] = w[r * nb + c];

    // The equivalent inverse cipher runs the round keys backwards, with
    // InvMixColumns applied to the inner ones.
    for (int r = 0; r <= m_rounds; ++r)
        for (int c = 0; c < nb; ++c) {
            const std::uint32_t k = m_encryptKeys[m_rounds - r][c];
            // The first and last rows are XORed in where DecryptBlock mixes no columns, so they
            // stay unchanged.
            m_decryptKeys[r][c] = (r == 0 || r == m_rounds) ? k : velmar::rijndael::InvMixColumn(k);
        }
    Wipe(key);
    Wipe(w);
    // Set last, once both schedules are complete.
    m_bKeyInit = true;
}

void CRijndael::RequireKey() const {
    if (!m_bKeyInit)
        throw std::runtime_error(kNotInitialized);
}

void CRijndael::CheckLengths(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    RequireKey();
    // Empty input is refused as well. 48 bytes pass with 16- or 24-byte blocks but not with
    // 32-byte ones.
    if (in.empty() || in.size() % static_cast<std::size_t>(m_blockSize) != 0)
        throw std::runtime_error(kIllegalBlockSize);
    if (out.size() < in.size())
        throw std::runtime_error("FileCrypt ERROR: Output area of " + std::to_string(out.size()) +
                                 " bytes is shorter than the input of " +
                                 std::to_string(in.size()) + " bytes!");
    if (PartlyOverlap(in, out))
        throw std::runtime_error("FileCrypt ERROR: Input and output areas overlap!");
}

// Nb must be m_blockSize / 4, which the switch in Encrypt ensures. Input bytes are read before the
// output at the same place is written, so encrypting in place works.
template <int Nb>
void CRijndael::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    constexpr int kBytes = 4 * Nb;
    std::uint8_t stream[kBytes];
    switch (m_operationMode) {
        case ECB:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes)
                velmar::rijndael::EncryptBlock<Nb>(m_encryptKeys, m_rounds, in, out);
            break;
        case CBC:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes) {
                // m_chain doubles as the work area, which leaves the input untouched when out is a
                // separate area.
                for (int i = 0; i < kBytes; ++i)
                    m_chain[i] ^= in[i];
                velmar::rijndael::EncryptBlock<Nb>(m_encryptKeys, m_rounds, m_chain, out);
                std::memcpy(m_chain, out, kBytes);
            }
            break;
        case CFB:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes) {
                velmar::rijndael::EncryptBlock<Nb>(m_encryptKeys, m_rounds, m_chain, stream);
                // The ciphertext byte goes to both out and m_chain; overwriting the chain is
                // harmless here because stream was already computed from it.
                for (int i = 0; i < kBytes; ++i)
                    out[i] = m_chain[i] = in[i] ^ stream[i];
            }
            break;
    }
}

// In CBC and CFB the next chain value is the ciphertext block, read before
// the plaintext is stored, so in and out may be the same area.
template <int Nb>
void CRijndael::DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    constexpr int kBytes = 4 * Nb;
    std::uint8_t work[kBytes];
    switch (m_operationMode) {
        case ECB:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes)
                velmar::rijndael::DecryptBlock<Nb>(m_decryptKeys, m_rounds, in, out);
            break;
        case CBC:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes) {
                // Decrypts into work because in, possibly the same memory as out, is still needed
                // as the next chain value.
                velmar::rijndael::DecryptBlock<Nb>(m_decryptKeys, m_rounds, in, work);
                for (int i = 0; i < kBytes; ++i) {
                    const std::uint8_t c = in[i];
                    out[i] = work[i] ^ m_chain[i];
                    m_chain[i] = c;
                }
            }
            break;
        case CFB:
            for (; blocks != 0; --blocks, in += kBytes, out += kBytes) {
                // CFB runs the cipher forwards in both directions, since decryption has to rebuild
                // the same stream; m_decryptKeys is not used.
                velmar::rijndael::EncryptBlock<Nb>(m_encryptKeys, m_rounds, m_chain, work);
                for (int i = 0; i < kBytes; ++i) {
                    const std::uint8_t c = in[i];
                    out[i] = c ^ work[i];
                    m_chain[i] = c;
                }
            }
            break;
    }
}

void CRijndael::Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    CheckLengths(in, out);
    const std::size_t blocks = in.size() / static_cast<std::size_t>(m_blockSize);
    switch (m_blockSize) {
        case 16:
            EncryptBlocks<4>(in.data(), out.data(), blocks);
            break;
        case 24:
            EncryptBlocks<6>(in.data(), out.data(), blocks);
            break;
        // Stands for 32, the one size left that SetKey accepts.
        default:
            EncryptBlocks<8>(in.data(), out.data(), blocks);
            break;
    }
}

// Shares m_chain with Encrypt, so in CBC and CFB, decrypting what this object has just encrypted
// needs RestartChain in between.
void CRijndael::Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    CheckLengths(in, out);
    const std::size_t blocks = in.size() / static_cast<std::size_t>(m_blockSize);
    switch (m_blockSize) {
        case 16:
            DecryptBlocks<4>(in.data(), out.data(), blocks);
            break;
        case 24:
            DecryptBlocks<6>(in.data(), out.data(), blocks);
            break;
        default:
            DecryptBlocks<8>(in.data(), out.data(), blocks);
            break;
    }
}

void CRijndael::RestartChain() {
    RequireKey();
    std::memcpy(m_chain, m_initialChain, static_cast<std::size_t>(m_blockSize));
}

int CRijndael::PadBuffer(std::span<std::uint8_t> buffer, int n) {
    RequireKey();
    if (n < 0 || static_cast<std::size_t>(n) > buffer.size())
        throw std::runtime_error("FileCrypt ERROR: Cannot pad " + std::to_string(n) +
                                 " bytes of a " + std::to_string(buffer.size()) + "-byte buffer!");
    const int rest = n % m_blockSize;
    // A length that is already whole, 0 included, gets no padding in any mode.
    if (rest == 0)
        return n;
    // With 16-byte blocks, n = 20 leaves rest 4 and k 12, so the result is 32 and PADCOUNT writes
    // twelve bytes of 0x0c.
    const int k = m_blockSize - rest;
    if (static_cast<std::size_t>(n + k) > buffer.size())
        throw std::runtime_error("FileCrypt ERROR: No room to pad " + std::to_string(n) +
                                 " bytes to " + std::to_string(n + k) + " in a " +
                                 std::to_string(buffer.size()) + "-byte buffer!");
    const std::uint8_t fill = m_paddingMode == ZEROES   ? 0x00
                              : m_paddingMode == BLANKS ? 0x20
                                                        : static_cast<std::uint8_t>(k);
    std::fill_n(buffer.begin() + n, k, fill);
    return n + k;
}

// Works on the caller's areas alone: m_chain is neither read nor advanced, and bytes of buff past
// the first block stay as they are.
void CRijndael::Xor(std::span<std::uint8_t> buff, std::span<const std::uint8_t> chain) const {
    RequireKey();
    const auto size = static_cast<std::size_t>(m_blockSize);
    if (buff.size() < size || chain.size() < size)
        throw std::runtime_error(kIllegalBlockSize);
    for (std::size_t i = 0; i < size; ++i)
        buff[i] ^= chain[i];
}

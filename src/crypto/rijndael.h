#pragma once
// CRijndael: the Rijndael cipher with 16-, 24- or 32-byte keys and blocks
// (with a 16-byte block it is AES), in ECB, CBC or CFB mode, with three ways to
// pad the last block. The database is encrypted with a 32-byte key and a
// 32-byte block, which AES cannot do; hence a cipher of our own.
//
// The transform is the table-driven form from the cipher's original proposal
// (rijndael_block.h); the tests check it against FIPS-197 Appendix C and
// against known-answer values of every key and block size produced by an
// independent implementation (tests/crypto/fixtures/rijndael.txt).
//
// One object serves one caller at a time: the chain block is state.
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/method.h"
#include "crypto/rijndael_block.h"

class CRijndael : public IMethod {
public:
    // Operation modes.
    enum : std::uint32_t { ECB = 0, CBC = 1, CFB = 2 };
    // Padding modes: zero bytes, space characters, or bytes holding the count.
    enum : std::uint32_t { ZEROES = 0, BLANKS = 1, PADCOUNT = 2 };
    static constexpr int kMaxBlockSize = 32;

    CRijndael() = default;
    ~CRijndael() override;

    // Keys the object. The key is keyLength bytes taken from keyData, repeated
    // when keyData is shorter and cut when it is longer; chain holds the initial
    // chain block (at least blockSize bytes). Every argument is checked before
    // anything changes, so a failed call keeps the earlier key.
    void SetKey(std::string_view keyData, std::span<const std::uint8_t> chain, int keyLength,
                int blockSize, std::uint32_t operationMode, std::uint32_t paddingMode);

    void GetCheckBlock(std::span<std::uint8_t, kCheckBlockSize> area) override;
    void Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override;
    void Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override;
    void EncryptFile(std::string_view inName, std::string_view outName) override;
    void DecryptFile(std::string_view inName, std::string_view outName) override;
    void RestartChain() override;

    // Pads the n bytes at the start of buffer to a whole number of blocks as
    // the padding mode says and returns the new length; buffer must have room.
    int PadBuffer(std::span<std::uint8_t> buffer, int n);
    // XORs the first block-size bytes of chain into buff (the CBC/CFB chain step).
    void Xor(std::span<std::uint8_t> buff, std::span<const std::uint8_t> chain) const;

    int BlockSize() const { return m_blockSize; }
    int KeyLength() const { return m_keyLength; }

private:
    void RequireKey() const;
    void CheckLengths(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;
    template <int Nb>
    void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
    template <int Nb>
    void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

    int m_blockSize = 16;
    int m_keyLength = 16;
    std::uint32_t m_operationMode = ECB;
    std::uint32_t m_paddingMode = ZEROES;
    velmar::rijndael::RoundKeys m_encryptKeys{};
    velmar::rijndael::RoundKeys m_decryptKeys{};
    int m_rounds = 0;
    std::uint8_t m_initialChain[kMaxBlockSize]{};
    std::uint8_t m_chain[kMaxBlockSize]{};
};

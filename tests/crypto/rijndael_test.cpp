/*
 * Tests the in-memory side of CRijndael: key set-up, block transforms, chained modes, padding and
 * the refusal of bad arguments. A cipher must get a key through SetKey first; in CBC and CFB the
 * chain then carries on from call to call until RestartChain or a new SetKey puts it back. Several
 * tests therefore run two ciphers side by side, one disturbed and one as reference, and compare
 * their next output. Single blocks are checked against stored or published answers, and the
 * chained modes are rebuilt from ECB blocks, so those tests rest on the known answers.
 */
#include "crypto/rijndael.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "crypto/crypto_test_helpers.h"
#include "support/test_support.h"

namespace velmar::test {
namespace {

constexpr const char* kNotInitialized =
    "FileCrypt ERROR: Encryption/Decryption Object not Initialized!";

// SetKey refuses a chain shorter than the block; 32 bytes cover the largest block, and smaller
// blocks use just the front part.
const Bytes kZeroChain(32, 0);

// A view, not a copy: bytes must outlive it. The explicit length keeps zero bytes in the key, such
// as the leading 00 of the FIPS keys.
std::string_view AsKey(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Returns exactly as many bytes as it gets, so the input must be a whole number of blocks and not
// empty. In CBC and CFB the call also moves the cipher's chain, so the order of calls matters.
Bytes Encrypted(CRijndael& cipher, const Bytes& in) {
    Bytes out(in.size());
    cipher.Encrypt(in, out);
    return out;
}

Bytes Decrypted(CRijndael& cipher, const Bytes& in) {
    Bytes out(in.size());
    cipher.Decrypt(in, out);
    return out;
}

// One record of fixtures/rijndael.txt.
struct Vector {
    int block = 0;
    int keyLength = 0;
    Bytes key, plaintext, ciphertext;
};

std::vector<Vector> LoadVectors() {
    std::ifstream in(std::string(VELMAR_TEST_DATA_DIR) + "/fixtures/rijndael.txt");
    // ASSERT cannot be used in a function that returns a value. A missing file yields an empty
    // list, and the count check in the caller then stops the test.
    EXPECT_TRUE(in) << "fixtures/rijndael.txt missing";
    std::vector<Vector> vectors;
    // Lives across lines, so a field keeps its value until a later line replaces it.
    Vector current;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find(" = ");
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 3);
        if (name == "BLOCK")
            current.block = std::stoi(value);
        else if (name == "KEYLEN")
            current.keyLength = std::stoi(value);
        else if (name == "KEY")
            current.key = FromHex(value);
        else if (name == "PLAINTEXT")
            current.plaintext = FromHex(value);
        else if (name == "CIPHERTEXT") {
            // CIPHERTEXT completes a record, so it has to come after the fields it belongs with.
            current.ciphertext = FromHex(value);
            vectors.push_back(current);
        }
    }
    return vectors;
}

TEST(RijndaelKnownAnswer, EveryKeyAndBlockSize) {
    const auto vectors = LoadVectors();
    // Catches a shortened fixture, which would otherwise pass with fewer vectors or none.
    ASSERT_EQ(vectors.size(), 27u);
    for (const auto& v : vectors) {
        SCOPED_TRACE("block " + std::to_string(v.block) + " key " + std::to_string(v.keyLength) +
                     " key " + ToHex(v.key));
        ASSERT_EQ(v.key.size(), static_cast<std::size_t>(v.keyLength));
        ASSERT_EQ(v.plaintext.size(), static_cast<std::size_t>(v.block));

        CRijndael unkeyed;
        Bytes out(v.block);
        EXPECT_EQ(ErrorOf([&] { unkeyed.Encrypt(v.plaintext, out); }), kNotInitialized);
        EXPECT_EQ(ErrorOf([&] { unkeyed.Decrypt(v.ciphertext, out); }), kNotInitialized);

        CRijndael cipher;
        cipher.SetKey(AsKey(v.key), kZeroChain, v.keyLength, v.block, CRijndael::ECB,
                      CRijndael::ZEROES);
        EXPECT_EQ(ToHex(Encrypted(cipher, v.plaintext)), ToHex(v.ciphertext));
        EXPECT_EQ(ToHex(Decrypted(cipher, v.ciphertext)), ToHex(v.plaintext));

        // The transform reads and writes bytes, so odd addresses work alike.
        std::vector<std::uint8_t> in(v.block + 1), odd(v.block + 1);
        std::copy(v.plaintext.begin(), v.plaintext.end(), in.begin() + 1);
        cipher.Encrypt(std::span(in).subspan(1), std::span(odd).subspan(1));
        EXPECT_EQ(ToHex(Bytes(odd.begin() + 1, odd.end())), ToHex(v.ciphertext));

        // In place.
        Bytes buffer = v.ciphertext;
        // Input and output may be the very same area, though a partial overlap is refused.
        cipher.Decrypt(buffer, buffer);
        EXPECT_EQ(buffer, v.plaintext);
    }
}

// FIPS-197 Appendix C.1 (AES-128) and C.3 (AES-256), through the 16-byte block.
TEST(RijndaelKnownAnswer, Fips197AppendixC) {
    const Bytes plaintext = FromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* ciphertext;
    };
    for (const Case& c :
         {Case{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
          Case{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
               "8ea2b7ca516745bfeafc49904b496089"}}) {
        const Bytes key = FromHex(c.key);
        CRijndael cipher;
        cipher.SetKey(AsKey(key), kZeroChain, static_cast<int>(key.size()), 16, CRijndael::ECB,
                      CRijndael::ZEROES);
        EXPECT_EQ(ToHex(Encrypted(cipher, plaintext)), c.ciphertext);
        EXPECT_EQ(ToHex(Decrypted(cipher, FromHex(c.ciphertext))), ToHex(plaintext));
    }
}

TEST(RijndaelKnownAnswer, ManyBlocksInOneCallMatchOneAtATime) {
    for (int block : {16, 24, 32}) {
        CRijndael cipher;
        cipher.SetKey("multi-block key", kZeroChain, 32, block, CRijndael::ECB, CRijndael::ZEROES);
        const Bytes plaintext = Pattern(block * 5);
        const Bytes all = Encrypted(cipher, plaintext);
        // ECB blocks do not depend on each other, so the same cipher can go on with no restart.
        for (int i = 0; i < 5; ++i) {
            const Bytes one(plaintext.begin() + i * block, plaintext.begin() + (i + 1) * block);
            EXPECT_EQ(Encrypted(cipher, one),
                      Bytes(all.begin() + i * block, all.begin() + (i + 1) * block));
        }
        EXPECT_EQ(Decrypted(cipher, all), plaintext);
    }
}

TEST(RijndaelSetKey, ChecksRunInOrderAndTheFirstFailureIsReported) {
    struct Case {
        const char* what;
        std::string_view keyData;
        int keyLength, blockSize;
        std::uint32_t mode, padding;
        const char* error;
    };
    // A default string_view has a null pointer while empty has a valid one of length 0; SetKey
    // reports the two differently.
    const std::string_view none;  // null data
    const std::string_view empty("", 0);
    // Several rows carry further illegal values behind the one that is reported. The first has a
    // bad key length, block size, mode and padding too, yet the missing key data wins. As an
    // unsigned value, -1 becomes 4294967295, so it has to be refused as too large, like 3.
    const Case cases[] = {
        {"null key data first", none, 7, 7, 9, 9, "FileCrypt ERROR: No Key DataSpecified!"},
        {"empty key data", empty, 7, 7, 9, 9, "FileCrypt ERROR: Key Data Length should be > 0!"},
        {"key length before block size", "k", 20, 20, 9, 9, "Illegal Key Length!"},
        {"key length 0", "k", 0, 16, 0, 0, "Illegal Key Length!"},
        {"block size before modes", "k", 24, 8, 9, 9, "Illegal Block Size!"},
        {"block size 64", "k", 24, 64, 0, 0, "Illegal Block Size!"},
        {"operation mode 3", "k", 16, 16, 3, 9, "FileCrypt ERROR: Illegal Operation Mode!"},
        {"negative operation mode", "k", 16, 16, static_cast<std::uint32_t>(-1), 0,
         "FileCrypt ERROR: Illegal Operation Mode!"},
        {"padding mode 3", "k", 16, 16, 2, 3, "FileCrypt ERROR: Illegal Padding Mode!"},
        {"negative padding mode", "k", 16, 16, 0, static_cast<std::uint32_t>(-2),
         "FileCrypt ERROR: Illegal Padding Mode!"},
    };
    for (const Case& c : cases) {
        CRijndael cipher;
        EXPECT_EQ(ErrorOf([&] {
                      cipher.SetKey(c.keyData, kZeroChain, c.keyLength, c.blockSize, c.mode,
                                    c.padding);
                  }),
                  c.error)
            << c.what;
        // Still without a key.
        EXPECT_EQ(ErrorOf([&] { cipher.RestartChain(); }), kNotInitialized) << c.what;
    }
}

TEST(RijndaelSetKey, ShortInitialChainBlockIsRefused) {
    CRijndael cipher;
    const Bytes chain(16, 0);
    EXPECT_EQ(
        ErrorOf([&] { cipher.SetKey("k", chain, 16, 32, 0, 0); }),
        "FileCrypt ERROR: Initial chain block of 16 bytes is shorter than the 32-byte block!");
}

TEST(RijndaelSetKey, FailedSetKeyKeepsTheEarlierKeyAndSettings) {
    const Bytes chain = Pattern(32, 5);
    CRijndael cipher, reference;
    cipher.SetKey("first key", chain, 24, 16, CRijndael::CBC, CRijndael::PADCOUNT);
    reference.SetKey("first key", chain, 24, 16, CRijndael::CBC, CRijndael::PADCOUNT);
    const Bytes plaintext = Pattern(48);
    // Moves both chains on by three blocks of 16. If a failed SetKey reset the chain, the
    // comparison after the failures would differ.
    EXPECT_EQ(Encrypted(cipher, plaintext), Encrypted(reference, plaintext));

    // Key, chain and block size are all legal here and differ from the first call, so a SetKey
    // that stored them before checking the mode would show.
    for (std::uint32_t mode : {3u, static_cast<std::uint32_t>(-1)})
        EXPECT_THROW(cipher.SetKey("other", Pattern(32, 9), 32, 32, mode, 0), std::runtime_error);
    EXPECT_THROW(cipher.SetKey("other", Pattern(32, 9), 32, 32, 0, 7), std::runtime_error);

    // Same block size, mode, padding and chain position as before the failures.
    EXPECT_EQ(cipher.BlockSize(), 16);
    EXPECT_EQ(Encrypted(cipher, plaintext), Encrypted(reference, plaintext));
    Bytes padded = Pattern(20);
    padded.resize(32);
    EXPECT_EQ(cipher.PadBuffer(padded, 20), 32);
    // 20 bytes pad to 32, so PADCOUNT writes twelve bytes of 12; the refused calls asked for
    // padding 0 and 7.
    EXPECT_EQ(padded[31], 12);
}

TEST(RijndaelSetKey, KeyDataIsRepeatedOrCutToTheKeyLength) {
    struct Case {
        std::string keyData;
        std::string key;  // the key that keyData must give
        int keyLength;
    };
    // abc repeated five times gives 15 characters, and one more a makes 16. The second text has 40
    // characters and is cut after 32.
    const Case cases[] = {
        {"abc", "abcabcabcabcabca", 16},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCD", "0123456789abcdefghijklmnopqrstuv", 32},
        {"x", std::string(24, 'x'), 24},
    };
    const Bytes plaintext = Pattern(32);
    for (const Case& c : cases) {
        CRijndael fromData, fromKey;
        fromData.SetKey(c.keyData, kZeroChain, c.keyLength, 32, CRijndael::ECB, 0);
        fromKey.SetKey(c.key, kZeroChain, c.keyLength, 32, CRijndael::ECB, 0);
        EXPECT_EQ(Encrypted(fromData, plaintext), Encrypted(fromKey, plaintext)) << c.keyData;
    }
    // And the repetition is not a no-op: a different key gives a different result.
    CRijndael a, b;
    a.SetKey("abc", kZeroChain, 16, 32, 0, 0);
    b.SetKey("abcabcabcabcabcb", kZeroChain, 16, 32, 0, 0);
    EXPECT_NE(Encrypted(a, plaintext), Encrypted(b, plaintext));
}

TEST(RijndaelSetKey, SettingAKeyAgainReplacesEverything) {
    CRijndael cipher, fresh;
    cipher.SetKey("old", Pattern(32, 1), 16, 16, CRijndael::CFB, CRijndael::BLANKS);
    Encrypted(cipher, Pattern(64));  // moves the chain
    // Key, chain, block size, mode and padding all change at once. The old chain block was 16
    // bytes and the new one has to be 24, so leftovers from the first key would make the next
    // output differ from that of fresh.
    cipher.SetKey("new", Pattern(32, 2), 32, 24, CRijndael::CBC, CRijndael::PADCOUNT);
    fresh.SetKey("new", Pattern(32, 2), 32, 24, CRijndael::CBC, CRijndael::PADCOUNT);
    EXPECT_EQ(cipher.BlockSize(), 24);
    EXPECT_EQ(Encrypted(cipher, Pattern(72)), Encrypted(fresh, Pattern(72)));
}

// The chained modes, checked against their definitions built from ECB blocks.
TEST(RijndaelModes, ChainedModesFollowTheirDefinitions) {
    for (int block : {16, 24, 32}) {
        SCOPED_TRACE("block " + std::to_string(block));
        // Longer than the smaller blocks; only its first block bytes serve as the chain.
        const Bytes iv = Pattern(32, 3);
        const Bytes plaintext = Pattern(block * 3, 11);
        CRijndael ecb, cbc, cfb;
        ecb.SetKey("mode key", iv, 32, block, CRijndael::ECB, 0);
        cbc.SetKey("mode key", iv, 32, block, CRijndael::CBC, 0);
        cfb.SetKey("mode key", iv, 32, block, CRijndael::CFB, 0);

        Bytes cbcExpected, cfbExpected;
        Bytes cbcChain(iv.begin(), iv.begin() + block), cfbChain = cbcChain;
        for (int i = 0; i < 3; ++i) {
            Bytes p(plaintext.begin() + i * block, plaintext.begin() + (i + 1) * block);
            // CBC: the plaintext block is XORed with the previous ciphertext block, or with the
            // initial chain for the first, and the result is encrypted.
            Bytes x = p;
            for (int j = 0; j < block; ++j)
                x[j] ^= cbcChain[j];
            cbcChain = Encrypted(ecb, x);
            cbcExpected.insert(cbcExpected.end(), cbcChain.begin(), cbcChain.end());

            // CFB with whole-block feedback: the chain block is encrypted first and the plaintext
            // XORed in afterwards; the result is the next chain block.
            Bytes c = Encrypted(ecb, cfbChain);
            for (int j = 0; j < block; ++j)
                c[j] ^= p[j];
            cfbChain = c;
            cfbExpected.insert(cfbExpected.end(), c.begin(), c.end());
        }
        EXPECT_EQ(Encrypted(cbc, plaintext), cbcExpected);
        EXPECT_EQ(Encrypted(cfb, plaintext), cfbExpected);
        // Encrypting moved both chains to their last ciphertext block; decryption has to start
        // from iv again.
        cbc.RestartChain();
        cfb.RestartChain();
        EXPECT_EQ(Decrypted(cbc, cbcExpected), plaintext);
        EXPECT_EQ(Decrypted(cfb, cfbExpected), plaintext);
    }
}

TEST(RijndaelModes, ChainCarriesAcrossCallsAndRestartChainStartsAgain) {
    for (std::uint32_t mode : {CRijndael::CBC, CRijndael::CFB}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CRijndael cipher;
        cipher.SetKey("chain key", Pattern(32, 7), 32, 32, mode, 0);
        const Bytes plaintext = Pattern(64, 1);
        const Bytes once = Encrypted(cipher, plaintext);

        cipher.RestartChain();
        // Two calls of one 32-byte block each must equal the single call of 64, which holds only
        // if the chain is kept between calls.
        Bytes twice = Encrypted(cipher, Bytes(plaintext.begin(), plaintext.begin() + 32));
        const Bytes second = Encrypted(cipher, Bytes(plaintext.begin() + 32, plaintext.end()));
        twice.insert(twice.end(), second.begin(), second.end());
        EXPECT_EQ(twice, once);

        // Without a restart the chain goes on: the same plaintext changes.
        EXPECT_NE(Encrypted(cipher, plaintext), once);
        cipher.RestartChain();
        EXPECT_EQ(Encrypted(cipher, plaintext), once);

        // Decryption in pieces, in place.
        cipher.RestartChain();
        // The first call overwrites its ciphertext with plaintext, so in both modes the cipher
        // must have kept that ciphertext block itself as the chain for the second.
        Bytes buffer = once;
        cipher.Decrypt(std::span(buffer).first(32), std::span(buffer).first(32));
        cipher.Decrypt(std::span(buffer).subspan(32), std::span(buffer).subspan(32));
        EXPECT_EQ(buffer, plaintext);
    }
}

TEST(RijndaelModes, EcbIgnoresTheChain) {
    CRijndael a, b;
    a.SetKey("ecb", Pattern(32, 1), 16, 16, CRijndael::ECB, 0);
    // Same key with another initial chain; in CBC or CFB this alone would change the output.
    b.SetKey("ecb", Pattern(32, 2), 16, 16, CRijndael::ECB, 0);
    const Bytes block = Pattern(16);
    const Bytes first = Encrypted(a, block);
    EXPECT_EQ(Encrypted(a, block), first);
    EXPECT_EQ(Encrypted(b, block), first);
}

TEST(RijndaelBuffers, LengthAndAreaErrorsLeaveOutputAndChainAlone) {
    CRijndael cipher, reference;
    cipher.SetKey("k", kZeroChain, 32, 32, CRijndael::CBC, 0);
    reference.SetKey("k", kZeroChain, 32, 32, CRijndael::CBC, 0);
    Bytes in = Pattern(96);
    Bytes out(96, 0xaa);
    struct Case {
        const char* what;
        std::span<const std::uint8_t> in;
        std::span<std::uint8_t> out;
        const char* error;
    };
    // The overlap case reads bytes 0 to 63 and would write from 32 on, so bytes 32 to 63 could be
    // overwritten while still needed as input.
    const Case cases[] = {
        {"no bytes", std::span(in).first(0), out, "Illegal Block Size!"},
        {"48 bytes, block 32", std::span(in).first(48), out, "Illegal Block Size!"},
        {"output too short", std::span(in).first(64), std::span(out).first(32),
         "FileCrypt ERROR: Output area of 32 bytes is shorter than the input of 64 bytes!"},
        {"partly overlapping", std::span(in).first(64), std::span(in).subspan(32),
         "FileCrypt ERROR: Input and output areas overlap!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { cipher.Encrypt(c.in, c.out); }), c.error) << c.what;
        EXPECT_EQ(ErrorOf([&] { cipher.Decrypt(c.in, c.out); }), c.error) << c.what;
    }
    EXPECT_EQ(out, Bytes(96, 0xaa));
    EXPECT_EQ(in, Pattern(96));
    // reference saw none of the refused calls, so equal output means they did not move the chain
    // in cipher.
    EXPECT_EQ(Encrypted(cipher, Pattern(64)), Encrypted(reference, Pattern(64)));
}

TEST(RijndaelBuffers, EveryOperationNeedsAKey) {
    CRijndael cipher;
    Bytes buffer(32);
    EXPECT_EQ(ErrorOf([&] { cipher.RestartChain(); }), kNotInitialized);
    EXPECT_EQ(ErrorOf([&] { cipher.PadBuffer(buffer, 3); }), kNotInitialized);
    EXPECT_EQ(ErrorOf([&] { cipher.Xor(buffer, buffer); }), kNotInitialized);
}

TEST(RijndaelBuffers, PadBufferFillsToTheNextBlock) {
    struct Case {
        int block;
        std::uint32_t padding;
        int n;
        int result;
        std::uint8_t fill;
    };
    // 30 bytes with block 32 gain two bytes of 2. Whole blocks, here 64 and 0 bytes, gain nothing,
    // so their fill is never compared.
    const Case cases[] = {
        {32, CRijndael::PADCOUNT, 30, 32, 2}, {32, CRijndael::PADCOUNT, 64, 64, 0},
        {32, CRijndael::PADCOUNT, 1, 32, 31}, {16, CRijndael::ZEROES, 17, 32, 0x00},
        {24, CRijndael::BLANKS, 5, 24, 0x20}, {24, CRijndael::BLANKS, 0, 0, 0},
        {16, CRijndael::PADCOUNT, 15, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " padding " + std::to_string(c.padding) +
                     " n " + std::to_string(c.n));
        CRijndael cipher;
        cipher.SetKey("k", kZeroChain, 16, c.block, 0, c.padding);
        // 80 bytes leave room behind the largest result of 64, and the 0xee marks there reveal
        // writes past the padding.
        Bytes buffer(80, 0xee);
        EXPECT_EQ(cipher.PadBuffer(buffer, c.n), c.result);
        for (int i = c.n; i < c.result; ++i)
            EXPECT_EQ(buffer[i], c.fill) << i;
        for (int i = c.result; i < 80; ++i)
            ASSERT_EQ(buffer[i], 0xee) << "written past the padding at " << i;
    }
    CRijndael cipher;
    cipher.SetKey("k", kZeroChain, 16, 32, 0, 0);
    // 33 bytes would need 64, more than the 40 available; the check has to come before the first
    // pad byte is written.
    Bytes small(40, 0xee);
    EXPECT_EQ(ErrorOf([&] { cipher.PadBuffer(small, 33); }),
              "FileCrypt ERROR: No room to pad 33 bytes to 64 in a 40-byte buffer!");
    EXPECT_EQ(small, Bytes(40, 0xee));
}

}  // namespace
}  // namespace velmar::test

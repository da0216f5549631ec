#pragma once
// Lookup tables of the table-driven Rijndael transform, computed at compile
// time from the field arithmetic of GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, so
// no table is typed in by hand. A 32-bit word holds one column, row 0 in its
// most significant byte.
#include <array>
#include <cstdint>

namespace velmar::rijndael {

using Table = std::array<std::uint32_t, 256>;

struct Tables {
    std::array<std::uint8_t, 256> sbox;     // SubBytes
    std::array<std::uint8_t, 256> inverse;  // InvSubBytes
    // Round tables: entry x of encrypt[r] is the column that byte x of row r adds
    // after SubBytes and MixColumns; decrypt[r] likewise for the inverse round.
    std::array<Table, 4> encrypt;
    std::array<Table, 4> decrypt;
    // InvMixColumns of one byte of row r, for turning round keys into
    // decryption round keys.
    std::array<Table, 4> invMix;
    // Round constants 0x01, 0x02, 0x04, ... of the key expansion; 30 cover
    // every combination of key and block size.
    std::array<std::uint8_t, 30> rcon;
};

namespace detail {

constexpr std::uint8_t Double(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = Double(a))
        if (b & 1)
            product ^= a;
    return product;
}

constexpr std::uint8_t RotateLeft8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::uint32_t RotateRight(std::uint32_t x, int n) {
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr std::uint32_t Column(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return std::uint32_t{b0} << 24 | std::uint32_t{b1} << 16 | std::uint32_t{b2} << 8 | b3;
}

constexpr Tables MakeTables() {
    Tables t{};
    // The S-box: the multiplicative inverse (walked with generator 3 and its
    // inverse 0xf6) followed by the affine map.
    std::uint8_t p = 1, q = 1;
    do {
        p = static_cast<std::uint8_t>(p ^ Double(p));  // p *= 3
        q ^= static_cast<std::uint8_t>(q << 1);        // q /= 3
        q ^= static_cast<std::uint8_t>(q << 2);
        q ^= static_cast<std::uint8_t>(q << 4);
        if (q & 0x80)
            q ^= 0x09;
        t.sbox[p] = static_cast<std::uint8_t>(q ^ RotateLeft8(q, 1) ^ RotateLeft8(q, 2) ^
                                              RotateLeft8(q, 3) ^ RotateLeft8(q, 4) ^ 0x63);
    } while (p != 1);
    t.sbox[0] = 0x63;
    for (int x = 0; x < 256; ++x)
        t.inverse[t.sbox[x]] = static_cast<std::uint8_t>(x);

    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = t.sbox[x];
        const std::uint8_t i = t.inverse[x];
        const std::uint8_t b = static_cast<std::uint8_t>(x);
        const std::uint32_t encrypt = Column(Multiply(s, 2), s, s, Multiply(s, 3));
        const std::uint32_t decrypt =
            Column(Multiply(i, 14), Multiply(i, 9), Multiply(i, 13), Multiply(i, 11));
        const std::uint32_t invMix =
            Column(Multiply(b, 14), Multiply(b, 9), Multiply(b, 13), Multiply(b, 11));
        for (int row = 0; row < 4; ++row) {
            t.encrypt[row][x] = RotateRight(encrypt, 8 * row);
            t.decrypt[row][x] = RotateRight(decrypt, 8 * row);
            t.invMix[row][x] = RotateRight(invMix, 8 * row);
        }
    }

    std::uint8_t rc = 1;
    for (auto& c : t.rcon) {
        c = rc;
        rc = Double(rc);
    }
    return t;
}

}  // namespace detail

inline constexpr Tables kTables = detail::MakeTables();

static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xed &&
              kTables.sbox[0xff] == 0x16);
static_assert(kTables.inverse[0x63] == 0x00 && kTables.inverse[0xed] == 0x53);
static_assert(kTables.rcon[7] == 0x80 && kTables.rcon[8] == 0x1b && kTables.rcon[9] == 0x36);
static_assert(kTables.encrypt[0][0x00] == 0xc66363a5);

}  // namespace velmar::rijndael

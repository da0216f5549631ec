#pragma once
// The Rijndael block transform for Nb = 4, 6 or 8 columns (16-, 24- and
// 32-byte blocks), table-driven: each full round is four lookups and four
// XORs per column. Nb is a template argument, so each block size compiles to
// its own straight-line code with the row offsets as constants.
#include <cstdint>

#include "crypto/rijndael_tables.h"

namespace velmar::rijndael {

inline constexpr int kMaxRounds = 14;
inline constexpr int kMaxColumns = 8;
// Round key r is row r; a row uses its first Nb words.
using RoundKeys = std::uint32_t[kMaxRounds + 1][kMaxColumns];

// ShiftRows offset of row 1, 2 and 3 for a block of Nb columns.
template <int Nb>
inline constexpr int kShift1 = 1;
template <int Nb>
inline constexpr int kShift2 = Nb == 8 ? 3 : 2;
template <int Nb>
inline constexpr int kShift3 = Nb == 8 ? 4 : 3;

inline std::uint32_t LoadColumn(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline void StoreColumn(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

inline constexpr std::uint8_t Byte(std::uint32_t w, int row) {
    return static_cast<std::uint8_t>(w >> (24 - 8 * row));
}

#if defined(__GNUC__)
#define VELMAR_FORCE_INLINE [[gnu::always_inline]] inline
#define VELMAR_UNROLL _Pragma("GCC unroll 8")
#else
#define VELMAR_FORCE_INLINE inline
#define VELMAR_UNROLL
#endif

// The column loops are unrolled so that the state stays in registers and the
// row offsets become constant indices.
template <int Nb>
VELMAR_FORCE_INLINE void EncryptBlock(const RoundKeys& rk, int rounds, const std::uint8_t* in,
                                      std::uint8_t* out) {
    constexpr int s1 = kShift1<Nb>, s2 = kShift2<Nb>, s3 = kShift3<Nb>;
    const auto& te = kTables.encrypt;
    std::uint32_t a[Nb], b[Nb];
    VELMAR_UNROLL for (int c = 0; c < Nb; ++c) a[c] = LoadColumn(in + 4 * c) ^ rk[0][c];
    for (int r = 1; r < rounds; ++r) {
        VELMAR_UNROLL for (int c = 0; c < Nb; ++c) b[c] =
            te[0][Byte(a[c], 0)] ^ te[1][Byte(a[(c + s1) % Nb], 1)] ^
            te[2][Byte(a[(c + s2) % Nb], 2)] ^ te[3][Byte(a[(c + s3) % Nb], 3)] ^ rk[r][c];
        VELMAR_UNROLL for (int c = 0; c < Nb; ++c) a[c] = b[c];
    }
    const auto& sbox = kTables.sbox;
    VELMAR_UNROLL for (int c = 0; c < Nb; ++c) {
        const std::uint32_t w = std::uint32_t{sbox[Byte(a[c], 0)]} << 24 |
                                std::uint32_t{sbox[Byte(a[(c + s1) % Nb], 1)]} << 16 |
                                std::uint32_t{sbox[Byte(a[(c + s2) % Nb], 2)]} << 8 |
                                sbox[Byte(a[(c + s3) % Nb], 3)];
        StoreColumn(out + 4 * c, w ^ rk[rounds][c]);
    }
}

// dk holds the decryption round keys of the equivalent inverse cipher: row r
// is encryption round key rounds - r, with InvMixColumns applied to rows 1 to
// rounds - 1.
template <int Nb>
VELMAR_FORCE_INLINE void DecryptBlock(const RoundKeys& dk, int rounds, const std::uint8_t* in,
                                      std::uint8_t* out) {
    // InvShiftRows takes row r of column c from column c - offset.
    constexpr int s1 = Nb - kShift1<Nb>, s2 = Nb - kShift2<Nb>, s3 = Nb - kShift3<Nb>;
    const auto& td = kTables.decrypt;
    std::uint32_t a[Nb], b[Nb];
    VELMAR_UNROLL for (int c = 0; c < Nb; ++c) a[c] = LoadColumn(in + 4 * c) ^ dk[0][c];
    for (int r = 1; r < rounds; ++r) {
        VELMAR_UNROLL for (int c = 0; c < Nb; ++c) b[c] =
            td[0][Byte(a[c], 0)] ^ td[1][Byte(a[(c + s1) % Nb], 1)] ^
            td[2][Byte(a[(c + s2) % Nb], 2)] ^ td[3][Byte(a[(c + s3) % Nb], 3)] ^ dk[r][c];
        VELMAR_UNROLL for (int c = 0; c < Nb; ++c) a[c] = b[c];
    }
    const auto& inverse = kTables.inverse;
    VELMAR_UNROLL for (int c = 0; c < Nb; ++c) {
        const std::uint32_t w = std::uint32_t{inverse[Byte(a[c], 0)]} << 24 |
                                std::uint32_t{inverse[Byte(a[(c + s1) % Nb], 1)]} << 16 |
                                std::uint32_t{inverse[Byte(a[(c + s2) % Nb], 2)]} << 8 |
                                inverse[Byte(a[(c + s3) % Nb], 3)];
        StoreColumn(out + 4 * c, w ^ dk[rounds][c]);
    }
}

// InvMixColumns of one column, through the byte tables.
inline std::uint32_t InvMixColumn(std::uint32_t w) {
    const auto& t = kTables.invMix;
    return t[0][Byte(w, 0)] ^ t[1][Byte(w, 1)] ^ t[2][Byte(w, 2)] ^ t[3][Byte(w, 3)];
}

}  // namespace velmar::rijndael

#pragma once
// SHA-256 (FIPS 180-4), the digest the database's manifest records of the
// encrypted file, so that a file cut short or changed is told from the one
// that was released. A small implementation of our own keeps the Qt-free
// layers free of a further library; the tests check it against the examples
// of FIPS 180-4 and NIST's short and long message vectors.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velmar {

class Sha256 {
public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Sha256();
    // Adds bytes to the message; may be called any number of times.
    void Update(std::span<const std::uint8_t> bytes);
    // The digest of everything added; the object is then reset for a new message.
    Digest Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

// The digest of bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace velmar

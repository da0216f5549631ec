#pragma once
// IMethod: an encryption method over byte buffers and whole files. The one
// implementation is CRijndael (rijndael.h); callers hold it through this
// interface so that the file format code does not depend on the cipher.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Size of the block that opens every encrypted file (see GetCheckBlock).
inline constexpr std::size_t kCheckBlockSize = 32;

class IMethod {
public:
    IMethod() = default;
    IMethod(const IMethod&) = delete;
    IMethod& operator=(const IMethod&) = delete;
    virtual ~IMethod() = default;

    // Writes the fixed block that opens every encrypted file.
    virtual void GetCheckBlock(std::span<std::uint8_t, kCheckBlockSize> area) = 0;
    // Transform in.size() bytes (a whole number of blocks) into out, which must
    // hold as many. in and out may be the same area but must not partly overlap.
    virtual void Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
    virtual void Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
    // Whole-file operations: the check block, then the padded ciphertext.
    virtual void EncryptFile(std::string_view inName, std::string_view outName) = 0;
    virtual void DecryptFile(std::string_view inName, std::string_view outName) = 0;
    // Starts a new message: the chain block goes back to the initial one.
    virtual void RestartChain() = 0;

protected:
    // Set by the first successful SetKey of the implementation; never cleared.
    bool m_bKeyInit = false;
};

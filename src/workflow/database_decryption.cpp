#include "workflow/database_decryption.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "crypto/rijndael.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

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

    // Opened without waiting and only as a regular file: an ordinary open of a
    // FIFO at that name would wait for a writer for ever. The cipher then reads
    // the very file that was checked, through its descriptor.
    const UniqueFd fd(OpenRegularFile(inPath));
    if (fd.get() < 0)
        throw std::runtime_error("Cannot open " + inPath + ": " + FileProblem(inPath, errno));
    const std::string checked = "/proc/self/fd/" + std::to_string(fd.get());
    const bool viaDescriptor = ::access(checked.c_str(), R_OK) == 0;
    try {
        cipher.DecryptFile(viaDescriptor ? checked : inPath, outPath);
    } catch (const std::runtime_error& error) {
        // The cipher names what it was given; the user knows the file by its name.
        std::string text = error.what();
        if (const std::size_t at = text.find(checked); viaDescriptor && at != std::string::npos)
            text.replace(at, checked.size(), inPath);
        throw std::runtime_error(text);
    }
}

}  // namespace velmar

// SHA-256 against the examples of FIPS 180-4 and NIST's vectors; the same
// digest whatever pieces the message is added in, across block boundaries.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/sha256.h"

namespace velmar {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(Sha256Hex(Bytes(c.message)), c.digest);
        // In pieces of 1, 63 and 65 bytes.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
            if (c.message.size() > 100000 && piece == 1)
                continue;
            Sha256 sha;
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                sha.Update(Bytes(std::string_view(c.message).substr(at, piece)));
            const Sha256::Digest digest = sha.Finish();
            std::string hex;
            for (const std::uint8_t byte : digest) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", byte);
                hex += two;
            }
            EXPECT_EQ(hex, c.digest) << "pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace velmar

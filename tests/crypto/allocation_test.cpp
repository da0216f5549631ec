// Memory use of the cipher: the transform allocates nothing, and the file
// cipher allocates the same whatever the size of the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "crypto/crypto_test_helpers.h"
#include "crypto/rijndael.h"
#include "support/test_support.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counts every allocation of this test program.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace velmar::test {
namespace {

long AllocationsDuring(auto&& call) {
    const long before = g_allocations.load();
    call();
    return g_allocations.load() - before;
}

TEST(CipherMemory, TransformAllocatesNothing) {
    CRijndael cipher;
    for (std::uint32_t mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB})
        for (int block : {16, 24, 32}) {
            cipher.SetKey("allocation", Bytes(32, 0), 32, block, mode, CRijndael::ZEROES);
            Bytes in = Pattern(block * 12), out(block * 12);
            EXPECT_EQ(AllocationsDuring([&] {
                          cipher.Encrypt(in, out);
                          cipher.Decrypt(out, in);
                          cipher.RestartChain();
                          cipher.PadBuffer(out, 5);
                      }),
                      0)
                << "mode " << mode << " block " << block;
        }
}

class FileCipherMemory : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(FileCipherMemory, AllocationsDoNotGrowWithTheFile) {
    CRijndael cipher;
    cipher.SetKey("allocation", Bytes(32, 0), 32, 32, CRijndael::CBC, CRijndael::ZEROES);
    long counts[2][2];
    const std::size_t sizes[2] = {1000, 1000000};
    for (int i = 0; i < 2; ++i) {
        WriteAll(dir_.File("plain"), Pattern(sizes[i]));
        counts[i][0] =
            AllocationsDuring([&] { cipher.EncryptFile(dir_.File("plain"), dir_.File("enc")); });
        counts[i][1] =
            AllocationsDuring([&] { cipher.DecryptFile(dir_.File("enc"), dir_.File("dec")); });
    }
    // The counter sees the call's buffers...
    EXPECT_GT(counts[0][1], 0);
    // ...and nothing more for a thousand times the records.
    EXPECT_EQ(counts[1][0], counts[0][0]) << "EncryptFile";
    EXPECT_EQ(counts[1][1], counts[0][1]) << "DecryptFile";
}

}  // namespace
}  // namespace velmar::test

/*
 * Tests EncryptFile and DecryptFile on real files in a temporary folder. An encrypted file is a
 * 32-byte check block followed by the padded ciphertext, and the padding stays in the decrypted
 * file, so expected outputs are the plaintext rounded up to whole blocks. RoundTrip compares the
 * file cipher with a single in-memory Encrypt under the same key; the other tests fix sizes,
 * permissions, error texts and what is left on disk after a failure. Message boxes go to a
 * recording port that the fixture installs, so a prompt can be checked as text.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/crypto_test_helpers.h"
#include "crypto/rijndael.h"
#include "platform/message_box.h"
#include "support/recording_message_boxes.h"
#include "support/scoped_port.h"
#include "support/test_support.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabaseKey = "c03e5ab1d94f27e8a6b0c3d5e1f49a72";
const Bytes kZeroChain(32, 0);

class FileCryptTest : public ::testing::Test {
public:
    // Public because RoundTrip, a free function, calls it. The cipher here has no key, so the
    // check block cannot depend on one.
    static Bytes CheckBlock() {
        CRijndael cipher;
        std::array<std::uint8_t, kCheckBlockSize> block{};
        cipher.GetCheckBlock(block);
        return Bytes(block.begin(), block.end());
    }

protected:
    // Masks off the file type bits. If stat fails, the zeroed struct gives 0, which matches no
    // expected mode.
    static unsigned Mode(const std::string& file) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        return info.st_mode & 0777;
    }

    // Declared before boxesPort_, which is given its address: members are destroyed in reverse, so
    // the port goes first.
    test::RecordingMessageBoxes boxes_;
    const ScopedPort<SetMessageBoxPort> boxesPort_{&boxes_};
    TempDir dir_;
};

// Integer division drops the remainder: 385 with block 32 gives 416 / 32 * 32 = 416, while 384
// gives 415 / 32 * 32 = 384.
std::size_t RoundUp(std::size_t n, int block) {
    return (n + block - 1) / block * block;
}

// Encrypts and decrypts a plaintext of size bytes and checks both files.
void RoundTrip(const std::string& folder, int block, std::uint32_t mode, std::uint32_t padding,
               std::size_t size) {
    SCOPED_TRACE("block " + std::to_string(block) + " mode " + std::to_string(mode) + " padding " +
                 std::to_string(padding) + " size " + std::to_string(size));
    const std::string plain = folder + "/plain", encrypted = folder + "/encrypted",
                      decrypted = folder + "/decrypted";
    const Bytes plaintext = Pattern(size, static_cast<std::uint8_t>(block + mode));
    WriteAll(plain, plaintext);
    CRijndael cipher;
    cipher.SetKey("round trip key", Pattern(32, 9), 24, block, mode, padding);
    cipher.EncryptFile(plain, encrypted);

    // The file is the check block and the padded plaintext encrypted in one
    // go, the chain running across records.
    const std::size_t padded = RoundUp(size, block);
    // PADCOUNT writes the number of added bytes into each of them: 769 bytes with block 32 pad to
    // 800, so 31 bytes of 31. When size is already a whole number of blocks, nothing is appended
    // and fill goes unused.
    const std::uint8_t fill = padding == CRijndael::ZEROES ? 0x00
                              : padding == CRijndael::BLANKS
                                  ? 0x20
                                  : static_cast<std::uint8_t>(padded - size);
    Bytes expected = plaintext;
    expected.resize(padded, fill);
    const Bytes file = ReadAll(encrypted);
    ASSERT_EQ(file.size(), kCheckBlockSize + padded);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + kCheckBlockSize), FileCryptTest::CheckBlock());
    // Encrypt refuses empty input, so for size 0 only the check block is compared.
    if (padded != 0) {
        // A fresh cipher starts at the initial chain block; a single call over the whole plaintext
        // then shows whether the chain survived the cuts between records.
        CRijndael reference;
        reference.SetKey("round trip key", Pattern(32, 9), 24, block, mode, padding);
        Bytes ciphertext(padded);
        reference.Encrypt(expected, ciphertext);
        EXPECT_EQ(Bytes(file.begin() + kCheckBlockSize, file.end()), ciphertext);
    }

    // EncryptFile has moved the chain and nothing restarts it here, so in CBC and CFB this works
    // only if DecryptFile begins again at the initial chain block.
    cipher.DecryptFile(encrypted, decrypted);
    EXPECT_EQ(ReadAll(decrypted), expected);
}

TEST_F(FileCryptTest, RoundTripsAroundRecordAndBlockBoundaries) {
    // Files are processed in records of 384 bytes, which is a whole number of blocks of 16, 24 and
    // 32, so only the last record can need padding.
    for (int block : {16, 24, 32})
        for (std::size_t size :
             {0, 1, 15, 16, 17, 31, 383, 384, 385, 400, 511, 512, 513, 767, 768, 769, 1000, 5000})
            RoundTrip(dir_.path().string(), block, CRijndael::CBC, CRijndael::PADCOUNT, size);
}

TEST_F(FileCryptTest, RoundTripsInEveryModeAndPadding) {
    for (int block : {16, 24, 32})
        for (std::uint32_t mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB})
            for (std::uint32_t padding :
                 {CRijndael::ZEROES, CRijndael::BLANKS, CRijndael::PADCOUNT})
                for (std::size_t size : {0, 769})
                    RoundTrip(dir_.path().string(), block, mode, padding, size);
}

TEST_F(FileCryptTest, DatabaseSettingsSizes) {
    struct Case {
        std::size_t plain, encrypted;
    };
    // Both 385 and 400 round up to 13 blocks of 32, or 416; 768 is already 24 blocks and gains
    // nothing.
    for (const Case c :
         {Case{0, 32}, Case{385, 32 + 416}, Case{400, 32 + 416}, Case{768, 32 + 768}}) {
        CRijndael cipher;
        cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
        WriteAll(dir_.File("plain"), Pattern(c.plain, 1));
        cipher.EncryptFile(dir_.File("plain"), dir_.File("encrypted"));
        EXPECT_EQ(fs::file_size(dir_.File("encrypted")), c.encrypted) << c.plain;
        cipher.DecryptFile(dir_.File("encrypted"), dir_.File("decrypted"));
        Bytes expected = Pattern(c.plain, 1);
        expected.resize(c.encrypted - 32, 0);  // the zero padding comes back
        EXPECT_EQ(ReadAll(dir_.File("decrypted")), expected) << c.plain;
    }
}

// A file made once with the database settings: the check block and the
// format must not drift, or shipped database files stop decrypting.
TEST_F(FileCryptTest, DecryptsTheStoredDatabaseFixture) {
    const std::string fixtures = std::string(VELMAR_TEST_DATA_DIR) + "/fixtures/";
    CRijndael cipher;
    cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    cipher.DecryptFile(fixtures + "cameras_E.txt", dir_.File("cameras.txt"));
    Bytes expected = ReadAll(fixtures + "cameras.txt");
    expected.resize(RoundUp(expected.size(), 32), 0);
    EXPECT_EQ(ReadAll(dir_.File("cameras.txt")), expected);
}

TEST_F(FileCryptTest, DecryptedOutputIsOwnerOnlyEvenWhenItExisted) {
    CRijndael cipher;
    cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    WriteAll(dir_.File("plain"), Pattern(100));
    cipher.EncryptFile(dir_.File("plain"), dir_.File("encrypted"));
    // The old output is longer than the new one and made readable by others, so the checks below
    // show that it is both cut to size and restricted: 100 bytes pad to 128.
    WriteAll(dir_.File("decrypted"), Pattern(5000));
    fs::permissions(dir_.File("decrypted"), fs::perms(0644));
    cipher.DecryptFile(dir_.File("encrypted"), dir_.File("decrypted"));
    EXPECT_EQ(Mode(dir_.File("decrypted")), 0600u);
    EXPECT_EQ(fs::file_size(dir_.File("decrypted")), 128u);
}

TEST_F(FileCryptTest, DamagedFilesFailAndLeaveWhatWasDecryptedBefore) {
    CRijndael cipher;
    cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    WriteAll(dir_.File("plain"), Pattern(800));
    cipher.EncryptFile(dir_.File("plain"), dir_.File("good"));
    const Bytes good = ReadAll(dir_.File("good"));  // 32 + 800

    const std::string bad =
        "FileCrypt ERROR: File " + dir_.File("damaged") + " cannot be Correctly Decrypted!";
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
        std::size_t outputSize;
    };
    Bytes flipped = good;
    flipped[5] ^= 1;
    // Only the last byte differs, so the comparison must reach the end of the block.
    Bytes zeroTail = CheckBlock();
    zeroTail.back() = 0;
    // outputSize counts the whole records written before the error. After the check block, 40
    // bytes are one partial record and write nothing; 400 are 384 and a refused 16; 799 are two
    // records, 768 bytes, and a refused 31.
    const Case cases[] = {
        {"check block altered", flipped, bad, 0},
        {"empty file", {}, bad, 0},
        {"truncated inside the check block", Bytes(good.begin(), good.begin() + 31), bad, 0},
        {"check block with its last byte zero", zeroTail, bad, 0},
        {"40 bytes after the check block", Bytes(good.begin(), good.begin() + 72),
         "Illegal Block Size!", 0},
        {"400 bytes after the check block", Bytes(good.begin(), good.begin() + 432),
         "Illegal Block Size!", 384},
        {"ciphertext cut short", Bytes(good.begin(), good.end() - 1), "Illegal Block Size!", 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir_.File("damaged"), c.file);
        // Without this, the output left by the case before would satisfy the existence check.
        fs::remove(dir_.File("out"));
        EXPECT_EQ(ErrorOf([&] { cipher.DecryptFile(dir_.File("damaged"), dir_.File("out")); }),
                  c.error);
        ASSERT_TRUE(fs::exists(dir_.File("out")));
        EXPECT_EQ(Mode(dir_.File("out")), 0600u);
        const Bytes out = ReadAll(dir_.File("out"));
        ASSERT_EQ(out.size(), c.outputSize);
        const Bytes plain = Pattern(800);
        EXPECT_EQ(out, Bytes(plain.begin(), plain.begin() + c.outputSize));
    }
    // A check block alone is an empty database.
    WriteAll(dir_.File("header-only"), CheckBlock());
    // The output still holds 768 bytes from the last case, so size 0 also shows that old content
    // is dropped.
    cipher.DecryptFile(dir_.File("header-only"), dir_.File("out"));
    EXPECT_EQ(fs::file_size(dir_.File("out")), 0u);
}

TEST_F(FileCryptTest, NamesAndOpenFailuresAreCheckedBeforeAnythingIsWritten) {
    CRijndael cipher;
    cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    WriteAll(dir_.File("plain"), Pattern(500));
    cipher.EncryptFile(dir_.File("plain"), dir_.File("encrypted"));
    const Bytes encrypted = ReadAll(dir_.File("encrypted"));

    using Operation = void (CRijndael::*)(std::string_view, std::string_view);
    // The input is a valid encrypted file, so a refusal comes from the names and not from its
    // content.
    for (Operation operation : {&CRijndael::EncryptFile, &CRijndael::DecryptFile}) {
        const std::string in = dir_.File("encrypted");
        // The same file, by the same name or another.
        EXPECT_EQ(ErrorOf([&] { (cipher.*operation)(in, in); }),
                  "FileCrypt ERROR: The same File for Input and Output " + in + "!");
        // Same file under a different text, so comparing the two names as strings would miss it;
        // the message still quotes the input name.
        const std::string other = (dir_.path() / "." / "encrypted").string();
        EXPECT_EQ(ErrorOf([&] { (cipher.*operation)(in, other); }),
                  "FileCrypt ERROR: The same File for Input and Output " + in + "!");
        EXPECT_EQ(ReadAll(in), encrypted);

        EXPECT_EQ(ErrorOf([&] { (cipher.*operation)(dir_.File("missing"), dir_.File("out")); }),
                  "FileCrypt ERROR: Cannot open File " + dir_.File("missing") + "!");
        EXPECT_FALSE(fs::exists(dir_.File("out")));

        const std::string unwritable = dir_.File("no-such-folder/out");
        EXPECT_EQ(ErrorOf([&] { (cipher.*operation)(in, unwritable); }),
                  "FileCrypt ERROR: Cannot open File " + unwritable + "!");
        EXPECT_EQ(ReadAll(in), encrypted);
    }
}

TEST_F(FileCryptTest, WriteFailureIsReportedNotPassedAsSuccess) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CRijndael cipher;
    cipher.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    WriteAll(dir_.File("plain"), Pattern(500));
    // /dev/full opens normally and fails writes with no space left, so the error must come from
    // writing and not from opening.
    EXPECT_EQ(ErrorOf([&] { cipher.EncryptFile(dir_.File("plain"), "/dev/full"); }),
              "FileCrypt ERROR: Cannot write File /dev/full!");
}

TEST_F(FileCryptTest, WithoutAKey) {
    CRijndael keyed, unkeyed;
    keyed.SetKey(kDatabaseKey, kZeroChain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    WriteAll(dir_.File("plain"), Pattern(100));
    keyed.EncryptFile(dir_.File("plain"), dir_.File("encrypted"));

    // Encrypting asks for a file and touches nothing.
    unkeyed.EncryptFile(dir_.File("plain"), dir_.File("out"));
    // A prompt and a plain return, not an exception: the caller gets no error from EncryptFile
    // without a key.
    EXPECT_THAT(boxes_.Texts(), ::testing::ElementsAre("Select file for encrypt"));
    EXPECT_FALSE(fs::exists(dir_.File("out")));

    // Decrypting fails after the check block, leaving an empty owner-only file.
    EXPECT_EQ(ErrorOf([&] { unkeyed.DecryptFile(dir_.File("encrypted"), dir_.File("out")); }),
              "FileCrypt ERROR: Encryption/Decryption Object not Initialized!");
    EXPECT_EQ(fs::file_size(dir_.File("out")), 0u);
    EXPECT_EQ(Mode(dir_.File("out")), 0600u);
    EXPECT_EQ(boxes_.Texts().size(), 1u);
}

}  // namespace
}  // namespace velmar::test

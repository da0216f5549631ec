/*
 * Checks the DfuSe writer and parser against each other and against bytes put together by hand.
 * The valid cases serialize a DfuseFile, parse the result and compare; the writer's limits are
 * tested at or just past what a field can hold. The damage tests change a copy of one good file
 * and expect ParseDfuse to refuse it. Since the parser also checks a CRC, a change must be signed
 * again with Resign before a deeper check can be the one that fails.
 */
#include "platform/dfu/dfuse_format.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/byte_cursor.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfuse_crc.h"
#include "test_dfuse_fixtures.h"

namespace velmar {
namespace {

using test::Bytes;
using test::Element;

std::vector<std::uint8_t> Serialize(const DfuseFile& file) {
    auto bytes = SerializeDfuse(file);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message;
    return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
}

TEST(DfuseCrc, IsTheInverseOfTheCommonCrc32) {
    const std::string text = "123456789";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // 0xCBF43926 is the usual CRC-32 check value for these nine digits. That CRC inverts its
    // register at the end and the suffix CRC leaves this step out, so the expected value is the
    // complement, 0x340BC6D9.
    EXPECT_EQ(DfuSuffixCrc(bytes), ~0xCBF43926u);
}

// The expected bytes are built field by field instead of with the writer, so a mistake shared by
// writer and parser, which a round trip would miss, shows up here.
TEST(DfuseFormat, KnownSmallFileIsWrittenByteForByte) {
    DfuseFile file;
    file.images.push_back({1, "", {Element(0x003FB000, Bytes({1, 2, 3, 4}))}});

    std::vector<std::uint8_t> expected;
    ByteWriter out(expected);
    out.WriteText("DfuSe");
    out.WriteU8(1);
    out.WriteU32(11 + 274 + 8 + 4);  // image size: everything before the suffix
    out.WriteU8(1);                  // one target
    out.WriteText("Target");
    out.WriteU8(1);   // alternate setting
    out.WriteU32(0);  // not named
    out.WriteFill(255, 0);
    out.WriteU32(8 + 4);  // target size
    out.WriteU32(1);      // one element
    out.WriteU32(0x003FB000);
    out.WriteU32(4);
    out.WriteBytes(Bytes({1, 2, 3, 4}));
    out.WriteBytes(Bytes({0, 0, 0, 0, 0, 0, 0x1A, 0x01, 'U', 'F', 'D', 16}));
    out.WriteU32(0x846EAB0D);  // pinned: ~crc32 of the 309 bytes above

    EXPECT_EQ(Serialize(file), expected);
    auto parsed = ParseDfuse(expected);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), file);
}

TEST(DfuseFormat, SeveralTargetsSurviveARoundTrip) {
    const DfuseFile file = test::SeveralTargets();
    const auto bytes = Serialize(file);
    auto parsed = ParseDfuse(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), file);
    EXPECT_EQ(Serialize(parsed.value()), bytes);

    // The second target is named: flag 1 and the zero-padded name.
    const std::size_t target2 = 11 + 274 + (8 + 300) + (8 + 17);
    // target2 is 618: 11 for the file prefix, 274 for the first target's prefix, then elements of
    // 308 and 25 bytes. The name starts 11 bytes in, after signature, alternate setting and the
    // four flag bytes, and its 14 characters end at 25.
    ASSERT_GT(bytes.size(), target2 + 11 + 15);
    EXPECT_EQ(bytes[target2 + 7], 1);
    EXPECT_EQ(std::string(bytes.begin() + target2 + 11, bytes.begin() + target2 + 25),
              "Velmar210 Data");
    EXPECT_EQ(bytes[target2 + 25], 0);
}

TEST(DfuseFormat, EraseRangesAreWrittenAsErasedBytes) {
    DfuseFile file;
    // A size of 4 with no data marks an erase range. It is written as four 0xFF bytes and comes
    // back as ordinary data, so such an element does not survive a round trip as it was.
    file.images.push_back({1, "", {DfuseElement{0x1000, 4, {}}}});
    auto parsed = ParseDfuse(Serialize(file));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->images[0].elements[0].data, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DfuseFormat, WriterRefusesWhatTheFieldsCannotHold) {
    DfuseFile tooMany;
    tooMany.images.resize(256);
    EXPECT_EQ(SerializeDfuse(tooMany).error().code, STDFUFILES_ERROR_TOO_LARGE);

    DfuseFile longName;
    longName.images.push_back({1, std::string(256, 'n'), {}});
    EXPECT_EQ(SerializeDfuse(longName).error().code, STDFUFILES_ERROR_TOO_LARGE);
    // 255 characters fill the name field completely, with no closing zero, and are still accepted.
    longName.images[0].name.resize(255);
    EXPECT_TRUE(SerializeDfuse(longName).ok());

    // An element may end at the last address, not beyond it.
    DfuseFile wrapping;
    // 0xFFFFFF00 + 256 is 0x100000000, so the last byte lies at 0xFFFFFFFF and fits. One address
    // higher, the last byte would need a 33rd bit.
    wrapping.images.push_back({1, "", {test::Element(0xFFFFFF00, test::Ramp(256))}});
    EXPECT_TRUE(SerializeDfuse(wrapping).ok());
    wrapping.images[0].elements[0].address = 0xFFFFFF01;
    EXPECT_EQ(SerializeDfuse(wrapping).error().code, STDFUFILES_ERROR_TOO_LARGE);
}

// Recomputes the suffix CRC after a change, so that the change reaches the check
// it is meant for instead of failing on the CRC.
void Resign(std::vector<std::uint8_t>& bytes) {
    // The CRC covers everything but its own four bytes at the end, so this must run after the last
    // other change, on a vector that holds at least those four.
    const std::uint32_t crc = DfuSuffixCrc(std::span(bytes).first(bytes.size() - 4));
    std::vector<std::uint8_t> tail;
    ByteWriter(tail).WriteU32(crc);
    std::copy(tail.begin(), tail.end(), bytes.end() - 4);
}

// Overwrites four bytes in the file's own byte order by letting ByteWriter encode them. The vector
// is not grown, so at + 4 must not exceed its size.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> scratch;
    ByteWriter(scratch).WriteU32(value);
    std::copy(scratch.begin(), scratch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    DfuResult code;
    const char* message;  // a part of the expected message
};

TEST(DfuseFormat, DamagedFilesAreRefusedWithTheFailedCheck) {
    // Offsets into SeveralTargets(): target 0 starts at 11, its first element at 285.
    constexpr std::size_t t0 = 11;
    constexpr std::size_t e0 = t0 + 274;
    const std::vector<Damage> cases = {
        {"prefix signature",
         [](auto& b) {
             b[4] = 'x';
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_SIGNATURE, "prefix: signature is \"DfuSx\""},
        {"prefix version",
         [](auto& b) {
             b[5] = 2;
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_VERSION, "version is 2"},
        {"image size",
         [](auto& b) {
             // The field leaves out the 16 suffix bytes, so the full file size, 1218 instead of
             // 1202, is wrong.
             Put32(b, 6, static_cast<std::uint32_t>(b.size()));
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "prefix: image size"},
        {"one target more",
         [](auto& b) {
             // The fourth target would start at 1202, where only the 16 suffix bytes are left, too
             // few for a target prefix.
             b[10] = 4;
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "target 3 at offset"},
        {"one target less",
         [](auto& b) {
             // Leaves the third target unread. It has no elements, so exactly its 274-byte prefix
             // remains.
             b[10] = 2;
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "274 bytes left over"},
        {"target signature",
         [](auto& b) {
             b[t0] = 't';
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_SIGNATURE, "target 0 at offset 11: signature"},
        {"target size",
         [](auto& b) {
             // One less than the real 333. The first element takes 308 of the 332 bytes and the
             // second one's header takes 8, which leaves 16 for its 17 bytes of data.
             Put32(b, t0 + 266, 8 + 300 + 8 + 16);
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH,
         "target 0, element 1 at offset 593: size is 17, its target has 16"},
        {"target size past the end",
         [](auto& b) {
             Put32(b, t0 + 266, 0xFFFFFFF0);
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "only"},
        {"element count",
         [](auto& b) {
             // The two real elements use up all 333 bytes, so nothing is left for a third header.
             Put32(b, t0 + 270, 3);
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "target size 333 is too small for its 3 elements"},
        {"hostile element count",
         [](auto& b) {
             Put32(b, t0 + 270, 0xFFFFFFFF);
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH, "too small for its 4294967295 elements"},
        {"element wrapping past 4 GiB",
         [](auto& b) {
             Put32(b, e0, 0xFFFFFF00);  // 300 bytes from here wrap to address 0
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH,
         "element 0 at offset 285: 300 bytes at 0xFFFFFF00 run past the end of the 32-bit "
         "address space"},
        {"element size past the end",
         [](auto& b) {
             Put32(b, e0 + 4, 0xFFFFFFF0);
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_LENGTH,
         "element 0 at offset 285: size is 4294967280, its target has 325"},
        {"suffix signature",
         [](auto& b) {
             b[b.size() - 6] = 'X';
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_SIGNATURE, "suffix: signature is \"UFX\""},
        {"suffix length",
         [](auto& b) {
             b[b.size() - 5] = 17;
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_SUFFIX, "length is 17"},
        {"bcdDFU",
         [](auto& b) {
             // bcdDFU is stored low byte first, 10 and 9 bytes from the end, so clearing its high
             // byte turns 0x011A into 0x001A.
             b[b.size() - 9] = 0x00;
             Resign(b);
         },
         STDFUFILES_ERROR_BAD_VERSION, "bcdDFU is 0x001A"},
        {"stored CRC", [](auto& b) { b.back() ^= 0x80; }, STDFUFILES_ERROR_BAD_CRC, "CRC is 0x"},
        {"a data byte", [](auto& b) { b[e0 + 8 + 100] ^= 1; }, STDFUFILES_ERROR_BAD_CRC, "CRC"},
        {"shorter than prefix and suffix", [](auto& b) { b.resize(26); },
         STDFUFILES_ERROR_BAD_LENGTH, "file is 26 bytes"},
    };
    const auto good = Serialize(test::SeveralTargets());
    ASSERT_TRUE(ParseDfuse(good).ok());
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        auto bytes = good;
        damage.apply(bytes);
        auto parsed = ParseDfuse(bytes);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, damage.code) << parsed.error().message;
        EXPECT_NE(parsed.error().message.find(damage.message), std::string::npos)
            << parsed.error().message;
    }
}

TEST(DfuseFormat, TruncationAtEveryByteIsRefused) {
    const auto good = Serialize(test::SeveralTargets());
    const std::size_t body = good.size() - dfuse::kSuffixSize;
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        // Cut off anywhere: the suffix is gone or broken.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(ParseDfuse(cut).ok());
        // Cut inside the body, but with a prefix and a suffix that agree with the
        // cut: the target and element lengths must catch it.
        if (n >= dfuse::kPrefixSize && n < body) {
            std::vector<std::uint8_t> resealed(good.begin(),
                                               good.begin() + static_cast<std::ptrdiff_t>(n));
            // A cut at n == body is left out above because sealing it gives the good file back,
            // and a cut inside the prefix would leave no whole prefix to patch.
            resealed.insert(resealed.end(), good.end() - 16, good.end());
            // A cut at 928 falls exactly between two targets, so the lengths before it are all
            // right; the prefix still announces three targets and nothing is left for the third.
            Put32(resealed, 6, static_cast<std::uint32_t>(n));
            Resign(resealed);
            auto parsed = ParseDfuse(resealed);
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().code, STDFUFILES_ERROR_BAD_LENGTH) << parsed.error().message;
        }
    }
}

}  // namespace
}  // namespace velmar

/*
 * Checks that one field list drives both the writing and the reading of a fixed layout, lowest
 * byte first, and that reader and writer refuse what does not fit. Sample supplies kSize and
 * Fields; EncodeLayout and DecodeLayout run Fields with a cursor, so the order of the Field calls
 * is the order on the wire. The second test drives ByteWriter directly, over a growing vector and
 * over a fixed span.
 */
#include "platform/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A layout with every kind of field the cursor knows.
struct Sample {
    // 1 + 2 + 3 + 4 + 2 + 2 bytes; c counts 3, not its 4 in memory. Change it together with
    // Fields.
    static constexpr std::size_t kSize = 14;
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint32_t c = 0;  // 24 bits on the wire
    std::int32_t d = 0;
    std::int16_t e = 0;
    std::uint16_t f = 0;

    template <typename Cursor, typename Self>
    static bool Fields(Cursor& cursor, Self& self) {
        return cursor.Field(self.a) && cursor.Field(self.b) && cursor.Field24(self.c) &&
               cursor.Field(self.d) && cursor.Field(self.e) && cursor.Field(self.f);
    }
};

TEST(ByteCursor, ALayoutIsWrittenAndReadThroughItsOneFieldList) {
    const Sample sample{0x01, 0x0302, 0x060504, -2, -3, 0xABCD};
    const auto bytes = EncodeLayout(sample);
    const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFE,
                            0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xCD, 0xAB};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);

    const auto read = DecodeLayout<Sample>(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->a, sample.a);
    EXPECT_EQ(read->b, sample.b);
    EXPECT_EQ(read->c, sample.c);
    EXPECT_EQ(read->d, sample.d);
    EXPECT_EQ(read->e, sample.e);
    EXPECT_EQ(read->f, sample.f);

    // Too short by one byte: nothing is read, and a reader keeps its place.
    EXPECT_FALSE(DecodeLayout<Sample>(std::span(bytes).first(Sample::kSize - 1)));
    ByteReader in{std::span(bytes).first(Sample::kSize - 1)};
    EXPECT_FALSE(ReadLayout<Sample>(in));
    EXPECT_EQ(in.offset(), 0u);
}

TEST(ByteCursor, TheWriterRefusesWhatDoesNotFitInsteadOfCuttingIt) {
    Bytes grown;
    ByteWriter appending(grown);
    EXPECT_THROW(appending.WriteU24(0x1000000), std::out_of_range);
    EXPECT_TRUE(grown.empty());
    appending.WriteU24(0xFFFFFF);
    EXPECT_EQ(grown, Bytes(3, 0xFF));

    std::array<std::uint8_t, 5> fixed{};
    ByteWriter filling{std::span<std::uint8_t>(fixed)};
    filling.WriteU32(0x04030201);
    // Four of the five bytes are taken. The refused write must leave the offset at 4, or the
    // single byte after it would not fit.
    EXPECT_THROW(filling.WriteU16(0x0605), std::length_error);
    filling.WriteU8(0x05);
    EXPECT_EQ(filling.offset(), 5u);
    EXPECT_THROW(filling.WriteFill(1, 0), std::length_error);
    // Patching overwrites bytes 1 to 4 in place, so it works on a full writer.
    filling.PatchU32(1, 0xAABBCCDD);
    EXPECT_EQ(fixed, (std::array<std::uint8_t, 5>{0x01, 0xDD, 0xCC, 0xBB, 0xAA}));
}

}  // namespace
}  // namespace velmar

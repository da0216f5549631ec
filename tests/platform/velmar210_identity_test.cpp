/*
 * Tests the translation between a device's identity block and its serial and model texts. A block
 * is normally 20 bytes: the serial in bytes 0 to 7, two zero bytes, and the model from byte 10 on,
 * filled up with 0xFF. Decode is tried on whole, erased, short and long blocks; Encode by a round
 * trip and once byte by byte.
 */
#include "platform/velmar210_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a view so that zero bytes inside the text survive. Texts holding them need the s suffix,
// as a plain literal would end at its first zero.
Bytes Block(std::string_view text) {
    return {text.begin(), text.end()};
}

// Every reader of the block (the update, velmar-dfu) goes through Decode.
TEST(Velmar210Identity, DecodeReadsTheTextsAsTheDeviceHoldsThem) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        Bytes block;
        std::string serial;
        std::string model;
    };
    // The serial ends at a zero or after 8 bytes and keeps 0xFF; the model skips 0xFF and ends at
    // a zero, so "A\xFF" "B\0C" gives "AB". Bytes 8 and 9 are passed over whatever they hold: in
    // "123456789ABC..." they are '9' and 'A', and the model starts at 'B'.
    const Case cases[] = {
        {"as programmed", Block("12345678\0\0Velmar210\xFF"s), "12345678", "Velmar210"},
        {"model fills its field", Block("12345678\0\0ABCDEFGHIJ"s), "12345678", "ABCDEFGHIJ"},
        {"short serial", Block("1234\0\0\0\0\0\0Test\xFF\xFF\xFF\xFF\xFF\xFF"s), "1234", "Test"},
        {"serial without its zero bytes is cut at 8", Block("123456789ABCDEFGHIJK"), "12345678",
         "BCDEFGHIJK"},
        {"erased block", Bytes(20, 0xFF), std::string(8, '\xFF'), ""},
        {"all zero", Bytes(20, 0), "", ""},
        {"erased bytes inside the model are left out",
         Block("1\0\0\0\0\0\0\0\0\0A\xFF"
               "B\0C"s),
         "1", "AB"},
        {"too short to reach the model", Block("1234567"), "1234567", ""},
        {"ends inside the model", Block("12345678\0\0Vel"s), "12345678", "Vel"},
        {"a longer element: the model runs to its end", Block("12345678\0\0Velmar210-XL-2"s),
         "12345678", "Velmar210-XL-2"},
        {"empty", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Velmar210Identity identity = Velmar210Identity::Decode(c.block);
        EXPECT_EQ(identity.serial, c.serial);
        EXPECT_EQ(identity.model, c.model);
    }
}

TEST(Velmar210Identity, EncodeCutsEachTextToItsFieldAndDecodeGivesItBack) {
    struct Case {
        Velmar210Identity written;
        Velmar210Identity read;
    };
    const Case cases[] = {
        {{"12345678", "Velmar210"}, {"12345678", "Velmar210"}},
        {{"87654321", "Test"}, {"87654321", "Test"}},
        {{"1", ""}, {"1", ""}},
        {{"", "M"}, {"", "M"}},
        {{"123456789", "ModelNameTooLong"}, {"12345678", "ModelNameT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.serial + " / " + c.written.model);
        const auto block = c.written.Encode();
        // Bytes 8 and 9 always separate the serial from the model.
        EXPECT_EQ(block[8], 0);
        EXPECT_EQ(block[9], 0);
        const Velmar210Identity read = Velmar210Identity::Decode(block);
        EXPECT_EQ(read.serial, c.read.serial);
        EXPECT_EQ(read.model, c.read.model);
    }
    // Compares the raw bytes, because Decode drops the 0xFF filling and a round trip would not
    // notice a wrong one.
    const Bytes expected = {'8', '7', '6', '5', '4',  '3',  '2',  '1',  0,    0,
                            'T', 'e', 's', 't', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto block = Velmar210Identity{"87654321", "Test"}.Encode();
    EXPECT_EQ(Bytes(block.begin(), block.end()), expected);
}

}  // namespace
}  // namespace velmar

// Scaling, tile keys, the record order and the text conversions they rest on.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/db_type_arry.h"
#include "dbpackage/field_conversion.h"

namespace velmar {
namespace {

// A record with x and y converted from their texts as the reader does.
C_DB RecordAt(const std::string& xText, const std::string& yText) {
    C_DB record;
    record.x = NarrowToFloat(ParseDecimal(xText));
    record.y = NarrowToFloat(ParseDecimal(yText));
    record.ScaleCoordinates();
    record.tileKey = record.TileKey();
    return record;
}

TEST(ScaleCoordinates, RoundsPositiveValuesAndMovesNegativeOnesTowardZero) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"0.25", 2500},        {"0.28125", 2813},
        {"2.5", 25000},        {"-2.5", -24999},
        {"-1.5", -14999},      {"51.5", 515000},
        {"0.00005", 0},        {"-0.00005", 0},
        {"0.00015", 2},        {"-0.1", -999},
        {"179.9999", 1799999}, {"-179.9999", -1799998},  // float steps hide the last digit
        {"1e6", INT32_MIN},    {"-1e6", INT32_MIN},
        {"nan", INT32_MIN},    {"inf", INT32_MIN},
    };
    for (const auto& [text, expected] : cases) {
        const C_DB record = RecordAt(text, text);
        EXPECT_EQ(record.xScaled, expected) << text;
        EXPECT_EQ(record.yScaled, expected) << text;
    }
}

TEST(TileKey, TruncatingDivisionAndA16BitXTileNumber) {
    struct Case {
        std::string x, y;
        std::uint32_t key;
    };
    const std::vector<Case> cases = {
        {"-1.5", "51.5", 0x0203FFF2},  // tile numbers 515 and -14
        {"0.25", "52.25", 0x020A0002},
        {"-0.0999", "0.0999", 0x00000000},  // both truncate to tile 0
        {"-0.1001", "0", 0x0000FFFF},
        {"-179.95", "-33.9", 0xFEAEF8F9},  // tile numbers -338 and -1799
        {"3276.8", "0", 0x00008000},       // x tile 32768 keeps its low 16 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(RecordAt(c.x, c.y).TileKey()), c.key)
            << c.x << ", " << c.y;
    }
}

TEST(CompareRecords, DescendingSignedKeyThenDescendingY) {
    // In the expected order.
    std::vector<C_DB> records = {
        RecordAt("-0.15", "51.58"),  // key 0x0203FFFF: x tile -1
        RecordAt("-0.25", "51.59"),  // key 0x0203FFFE: x tile -2; a higher y does not count
        RecordAt("0.35", "51.55"),   // key 0x02030003, below both: the whole key is signed
        RecordAt("0.35", "51.52"),   // the same key, a lower y
        RecordAt("0.35", "-33.91"),  // a negative y tile makes a negative key
    };
    DbTypeArry array;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        array.Add(&*it);
    array.Sort(CompareRecords);
    ASSERT_EQ(array.GetSize(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(array.GetAt(i), &records[i]) << i;

    C_DB* a = &records[2];
    C_DB* b = &records[2];
    EXPECT_EQ(CompareRecords(&a, &b), 0);
}

TEST(FieldConversion, FollowsTheCLibraryWithDefinedResults) {
    EXPECT_EQ(ParseDecimal("52.25"), 52.25);
    EXPECT_EQ(ParseDecimal("-1.5e1"), -15.0);
    EXPECT_EQ(ParseDecimal("12abc"), 12.0);
    EXPECT_EQ(ParseDecimal("-"), 0.0);
    EXPECT_EQ(ParseDecimal(""), 0.0);
    EXPECT_EQ(ParseInteger("12.7"), 12);
    EXPECT_EQ(ParseInteger("-0"), 0);
    EXPECT_EQ(ParseInteger("0x10"), 0);
    EXPECT_EQ(ParseInteger("2147483648"), INT32_MAX);
    EXPECT_EQ(ParseInteger("-2147483649"), INT32_MIN);

    EXPECT_EQ(NarrowToFloat(0.00005), 4.99999987e-05f);
    EXPECT_EQ(NarrowToFloat(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(NarrowToFloat(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(NarrowToFloat(static_cast<double>(FLT_MAX) * (1 + 1e-9)), FLT_MAX);

    EXPECT_EQ(TruncateToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(2147483647.9), INT32_MAX);
    EXPECT_EQ(TruncateToInt32(2147483648.0), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-24999.5), -24999);
    EXPECT_EQ(TruncateToInt32(std::nan("")), INT32_MIN);
}

}  // namespace
}  // namespace velmar

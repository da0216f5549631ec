// The field and record readers against the camera list's odd corners: the
// field alphabet and the characters that empty a field, the read limits, the
// end of the file, and lines that run into each other.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dbpackage/c_db.h"
#include "dbpackage/db_input_file.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using test::TempDir;

// The camera list as an open input file.
class TextInput {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is recorded and the test carries on.
    explicit TextInput(std::string_view text) {
        test::WriteText(dir_.File("list.txt"), text);
        EXPECT_TRUE(in_.Open(dir_.File("list.txt")));
    }
    DbInputFile& In() { return in_; }
    // Everything not yet read.
    std::string Rest() {
        std::string rest;
        // c stays an int until it has been compared with kEnd, so the end mark is not mistaken for
        // a byte narrowed to char.
        for (int c; (c = in_.Get()) != DbInputFile::kEnd;)
            rest += static_cast<char>(c);
        return rest;
    }

private:
    // Declared before in_, so the input file object is destroyed first and the folder holding its
    // file goes last.
    TempDir dir_;
    DbInputFile in_;
};

TEST(ReadField, FieldAlphabetAndTheCharactersThatEmptyAField) {
    struct Case {
        std::string name;
        std::string text;
        char delimiter;
        // The count of characters read before the delimiter, dropped ones included, or one of the
        // C_DB codes: "12 34," gives 5 although the field is "34".
        int result;
        std::string field;  // "<old>" when the field must be left as it was
        std::string rest;
    };
    const std::string digits99(99, '7');
    // A character outside the alphabet empties what has been gathered and reading goes on, so the
    // value is what follows the last such character. Length is judged at the delimiter: 101
    // sevens, a blank and an 8 give 103 and "8". The zero byte and E9 cases split their literals
    // because the next digit or letter would be taken into the escape; the explicit length 4 keeps
    // the text from ending at the zero byte.
    const std::vector<Case> cases = {
        {"plain", "abc,def", ',', 3, "abc", "def"},
        {"empty", ",x", ',', 0, "", "x"},
        {"whole alphabet", "azAZ09.-,", ',', 8, "azAZ09.-", ""},
        {"blank before the value", " 12,", ',', 3, "12", ""},
        {"blank inside restarts the field", "12 34,", ',', 5, "34", ""},
        {"blank after the value empties it", "12 ,", ',', 3, "", ""},
        {"tab", "1\t2,", ',', 3, "2", ""},
        {"plus sign", "+5,", ',', 2, "5", ""},
        {"quoted value is lost", "\"52.1\",", ',', 6, "", ""},
        {"bytes above 127",
         "ab\xE9"
         "cd,",
         ',', 5, "cd", ""},
        {"zero byte",
         std::string("1\0"
                     "2,",
                     4),
         ',', 3, "2", ""},
        {"line feed that is not the delimiter", "\n12,", ',', 3, "12", ""},
        {"carriage return before the line feed", "x12\r\nnext", '\n', 4, "", "next"},
        {"line feed as delimiter", "a,b,c\nd", '\n', 5, "c", "d"},
        {"exponent and sign stay", "-1.5e-3,", ',', 7, "-1.5e-3", ""},
        {"99 characters fit", digits99 + ",x", ',', 99, digits99, "x"},
        {"100 characters do not", digits99 + "7,x", ',', C_DB::kFieldTooLong, "<old>", "x"},
        {"an emptied overlong run is forgotten", digits99 + "77 8,x", ',', 103, "8", "x"},
        {"end of file drops the partial field", "abc", ',', C_DB::kEndOfFile, "<old>", ""},
        {"end of file at once", "", ',', C_DB::kEndOfFile, "<old>", ""},
        {"padding of the decrypted file", std::string(31, '\0'), ',', C_DB::kEndOfFile, "<old>",
         ""},
        {"59 999 characters still end at the delimiter", std::string(59998, ' ') + "9,x", ',',
         59999, "9", "x"},
        {"limit of 60 000 characters", std::string(60000, ' ') + ",x", ',',
         C_DB::kFieldLimitReached, "<old>", ",x"},
        {"limit before end of file", std::string(60000, ' '), ',', C_DB::kFieldLimitReached,
         "<old>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input(c.text);
        std::string field = "<old>";
        EXPECT_EQ(C_DB::ReadField(input.In(), field, c.delimiter), c.result);
        EXPECT_EQ(field, c.field);
        // The remainder shows where reading stopped: an overlong field takes its delimiter along,
        // while at the limit of 60 000 characters the comma is still unread.
        EXPECT_EQ(input.Rest(), c.rest);
    }
}

TEST(ReadField, SuccessiveFieldsOfALine) {
    TextInput input("id,-0.5,51.25\r\n");
    std::string field;
    EXPECT_EQ(C_DB::ReadField(input.In(), field, ','), 2);
    EXPECT_EQ(field, "id");
    EXPECT_EQ(C_DB::ReadField(input.In(), field, ','), 4);
    EXPECT_EQ(field, "-0.5");
    EXPECT_EQ(C_DB::ReadField(input.In(), field, '\n'), 6);
    EXPECT_EQ(field, "");  // the carriage return emptied it
    EXPECT_EQ(C_DB::ReadField(input.In(), field, ','), C_DB::kEndOfFile);
}

struct RecordCase {
    std::string name;
    std::string text;
    int result;
    float x, y;
    std::int32_t type, column5, column6, direction;
    std::string rest;
};

TEST(ReadRecord, ColumnsConversionsAndLineEnds) {
    // Seven fields end at a comma and the eighth at the line feed or the end of the file, so
    // further columns vanish into the eighth. Where the comma after 7 is missing, the seventh
    // field runs on to the next one: the line feed empties it, 45 remains, and the direction
    // becomes 45 + 180 = 225. A trailing blank empties a value, which then converts to 0.
    const std::vector<RecordCase> cases = {
        {"plain line", "1,-1.5,51.5,2,30,4,90,remark\nnext", 8, -1.5f, 51.5f, 2, 30, 4, 270,
         "next"},
        {"CR LF line", "1,-1.5,51.5,2,30,4,90,remark\r\nnext", 8, -1.5f, 51.5f, 2, 30, 4, 270,
         "next"},
        {"several further columns", "1,2,3,4,5,6,7,a,b,c\nnext", 8, 2, 3, 4, 5, 6, 187, "next"},
        {"last line without a line feed", "1,2,3,4,5,6,7,x", 8, 2, 3, 4, 5, 6, 187, ""},
        {"blank lines before the record", "\n\r\n1,2,3,4,5,6,7,x\n", 8, 2, 3, 4, 5, 6, 187, ""},
        {"seven fields run into the next line", "1,2,3,4,5,6,7\n45,8,9,1,1,1,1,x\nnext", 8, 2, 3, 4,
         5, 6, 225, "next"},
        {"blank between value and comma", "1,2 ,3 ,4 ,5,6,7,x\n", 8, 0, 0, 0, 5, 6, 187, ""},
        {"values that are no numbers", "1,east,north,camera,a,b,c,x\n", 8, 0, 0, 0, 0, 0, 180, ""},
        {"leading part of a value", "1,1.5x,2e1,12.7,7abc,-3,1.9e2,x\n", 8, 1.5f, 20, 12, 7, -3,
         181, ""},
        {"integers beyond 32 bits are clamped", "1,0,0,99999999999,-99999999999,0,0,x\n", 8, 0, 0,
         INT32_MAX, INT32_MIN, 0, 180, ""},
        {"six fields then end of file", "1,2,3,4,5,6", C_DB::kEndOfFile, 0, 0, 0, 0, 0, 0, ""},
        {"overlong coordinate", "1," + std::string(100, '1') + ",3,4,5,6,7,x\nnext",
         C_DB::kFieldTooLong, 0, 0, 0, 0, 0, 0, "3,4,5,6,7,x\nnext"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input(c.text);
        C_DB record;
        ASSERT_EQ(record.ReadRecord(input.In()), c.result);
        // The zeros of the failing cases are fillers and are not compared.
        if (c.result == C_DB::kRecordRead) {
            EXPECT_EQ(record.x, c.x);
            EXPECT_EQ(record.y, c.y);
            EXPECT_EQ(record.type, c.type);
            EXPECT_EQ(record.column5, c.column5);
            EXPECT_EQ(record.column6, c.column6);
            EXPECT_EQ(record.direction, c.direction);
        }
        EXPECT_EQ(input.Rest(), c.rest);
    }
}

TEST(ReadRecord, KeepsTheTextsAsRead) {
    // The blank and the plus sign are both dropped before 0.250, and the closing quote empties the
    // type. Scaled values are in ten-thousandths: 0.250 gives 2500 and 52.25 gives 522500.
    TextInput input("17, +0.250,52.25,\"50\",30,2,359,x\n");
    C_DB record;
    ASSERT_EQ(record.ReadRecord(input.In()), C_DB::kRecordRead);
    EXPECT_EQ(record.xText, "0.250");
    EXPECT_EQ(record.yText, "52.25");
    EXPECT_EQ(record.typeText, "");
    EXPECT_EQ(record.column5Text, "30");
    EXPECT_EQ(record.column6Text, "2");
    EXPECT_EQ(record.directionText, "359");
    EXPECT_EQ(record.direction, 179);
    EXPECT_EQ(record.xScaled, 2500);
    EXPECT_EQ(record.yScaled, 522500);
}

TEST(ReadRecord, DirectionIsTurnedByHalfACircle) {
    // 180 is added, and 360 is taken off once when the sum reaches 360: 180 gives 0, but 720 gives
    // 900 - 360 = 540. The sum for 2147483647 does not fit 32 bits, yet the result, 180 below the
    // input, does.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"0", 180},
        {"90", 270},
        {"179", 359},
        {"180", 0},
        {"270", 90},
        {"359", 179},
        {"-90", 90},
        {"720", 540},
        {"2147483647", 2147483467},
        {"-2147483648", -2147483468},
    };
    for (const auto& [text, expected] : cases) {
        TextInput input("1,0,0,1,0,0," + text + ",x\n");
        C_DB record;
        ASSERT_EQ(record.ReadRecord(input.In()), C_DB::kRecordRead) << text;
        EXPECT_EQ(record.direction, expected) << text;
    }
}

TEST(ReadRecord, PairingNumbersOfTypes50And55) {
    // The counter is global and outlives a test, so the start value is set here.
    g_sequenceCounter = 7;
    TextInput input(
        "1,0,0,50,0,0,0,x\n"
        "2,0,0,55,0,0,0,x\n"
        "3,0,0,1,0,0,0,x\n"
        "4,0,0,55,0,0,0,x\n"
        "5,0,0,50,0,0,0,x\n"
        "6,0,0,55,30");  // the counter moves although the line is cut short
    // A type 50 record takes the current number and leaves it, type 55 takes it and then moves it
    // on, and type 1 gets 0. From 7 this gives 7, 7, 0, 8, 9.
    const std::vector<std::pair<int, std::int32_t>> expected = {
        {8, 7}, {8, 7}, {8, 0}, {8, 8}, {8, 9}};
    for (const auto& [result, sequence] : expected) {
        C_DB record;
        ASSERT_EQ(record.ReadRecord(input.In()), result);
        EXPECT_EQ(record.sequence, sequence);
    }
    C_DB cut;
    EXPECT_EQ(cut.ReadRecord(input.In()), C_DB::kEndOfFile);
    // Three type 55 lines, the cut one included, move 7 to 10, so the counter moves before column
    // 5 is complete.
    EXPECT_EQ(g_sequenceCounter, 10);
}

}  // namespace
}  // namespace velmar

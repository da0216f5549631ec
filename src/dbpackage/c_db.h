#pragma once
// C_DB, one camera record of the decrypted camera list: every column it keeps,
// as the text that was read and as the number made from it.
#include <cstdint>
#include <string>

#include "dbpackage/db_input_file.h"

// The pairing number of the next type 50/55 pair. It starts at 1 and is never
// reset, so the packages built during one run continue the numbering.
extern std::int32_t g_sequenceCounter;

class C_DB {
public:
    // Results of ReadField (besides a count of 0 or more) and of ReadRecord.
    static constexpr int kEndOfFile = -1;
    static constexpr int kFieldLimitReached = -2;
    // The field's text is longer than the field buffer holds; the field was
    // read up to its delimiter but its text is not kept.
    static constexpr int kFieldTooLong = -3;
    static constexpr int kRecordRead = 8;

    // Characters a field read consumes (delimiter not counted) before it gives up.
    static constexpr int kFieldLimit = 60000;
    // Characters the field buffer holds.
    static constexpr std::size_t kFieldCapacity = 99;

    // Type codes of the two cameras of a pair; both get the same pairing number.
    static constexpr int kPairFirstType = 50;
    static constexpr int kPairSecondType = 55;

    C_DB() = default;
    virtual ~C_DB() = default;
    C_DB(const C_DB&) = default;
    C_DB& operator=(const C_DB&) = default;

    // Reads one field ending at delimiter into field. Letters and digits of the
    // ASCII range, "." and "-" make up a field; any other character empties what
    // was gathered so far (" 12 34" gives "34", "+5" gives "5"). Returns the
    // number of characters consumed before the delimiter, kEndOfFile when the
    // file ends first (the partial field is dropped), kFieldLimitReached after
    // kFieldLimit characters without the delimiter, or kFieldTooLong. On any
    // negative result field is left as it was.
    static int ReadField(velmar::DbInputFile& in, std::string& field, char delimiter);

    // Reads a field like ReadField and throws its text away.
    static int SkipField(velmar::DbInputFile& in, char delimiter);

    // Reads one line into this record: seven comma-separated columns, the rest
    // of the line is skipped. Returns kRecordRead, or the negative result of
    // the column read that failed.
    int ReadRecord(velmar::DbInputFile& in);

    // yScaled and xScaled from y and x, in units of 1/10 000.
    void ScaleCoordinates();
    // One coordinate as ScaleCoordinates scales it.
    static std::int32_t ScaledCoordinate(float value);

    // The key of the square tile that holds the record.
    std::int32_t TileKey() const;

    std::string yText;
    std::string xText;
    std::string directionText;
    std::string column6Text;
    std::string typeText;
    std::string column5Text;
    std::int32_t direction = 0;
    std::int32_t column6 = 0;
    std::int32_t type = 0;
    std::int32_t column5 = 0;
    std::int32_t yScaled = 0;
    std::int32_t xScaled = 0;
    std::int32_t tileKey = 0;
    float y = 0;
    float x = 0;
    std::int32_t sequence = 0;

private:
    static int ReadFieldText(velmar::DbInputFile& in, char delimiter, char* text,
                             std::size_t& length);
};

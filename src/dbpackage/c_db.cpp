#include "dbpackage/c_db.h"

#include "dbpackage/field_alphabet.h"
#include "dbpackage/field_conversion.h"
#include "dbpackage/package_format.h"

std::int32_t g_sequenceCounter = 1;

namespace {

using velmar::DbInputFile;

constexpr double kScale = 10000.0;

}  // namespace

int C_DB::ReadFieldText(DbInputFile& in, char delimiter, char* text, std::size_t& length) {
    const int end = static_cast<unsigned char>(delimiter);
    std::size_t gathered = 0;  // may run past kFieldCapacity; only that much is stored
    int consumed = 0;
    for (;;) {
        const int c = in.Get();
        if (c == DbInputFile::kEnd)
            return kEndOfFile;
        if (c == end) {
            if (gathered > kFieldCapacity)
                return kFieldTooLong;
            length = gathered;
            return consumed;
        }
        ++consumed;
        if (velmar::InFieldAlphabet(static_cast<unsigned char>(c))) {
            if (gathered < kFieldCapacity)
                text[gathered] = static_cast<char>(c);
            ++gathered;
        } else {
            gathered = 0;
        }
        if (consumed == kFieldLimit)
            return kFieldLimitReached;
    }
}

int C_DB::ReadField(DbInputFile& in, std::string& field, char delimiter) {
    char text[kFieldCapacity];
    std::size_t length = 0;
    const int result = ReadFieldText(in, delimiter, text, length);
    if (result >= 0)
        field.assign(text, length);
    return result;
}

int C_DB::SkipField(DbInputFile& in, char delimiter) {
    char text[kFieldCapacity];
    std::size_t length = 0;
    return ReadFieldText(in, delimiter, text, length);
}

int C_DB::ReadRecord(DbInputFile& in) {
    using velmar::NarrowToFloat;
    using velmar::ParseDecimal;
    using velmar::ParseInteger;
    int result = SkipField(in, ',');
    if (result < 0)
        return result;

    if ((result = ReadField(in, xText, ',')) < 0)
        return result;
    x = NarrowToFloat(ParseDecimal(xText));

    if ((result = ReadField(in, yText, ',')) < 0)
        return result;
    y = NarrowToFloat(ParseDecimal(yText));

    if ((result = ReadField(in, typeText, ',')) < 0)
        return result;
    type = ParseInteger(typeText);
    // Both cameras of a pair share one number; the pair's second one moves the
    // counter on, whatever the rest of its line holds.
    if (type == kPairFirstType) {
        sequence = g_sequenceCounter;
    } else if (type == kPairSecondType) {
        sequence = g_sequenceCounter;
        g_sequenceCounter =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(g_sequenceCounter) + 1u);
    } else {
        sequence = 0;
    }

    if ((result = ReadField(in, column5Text, ',')) < 0)
        return result;
    column5 = ParseInteger(column5Text);

    if ((result = ReadField(in, column6Text, ',')) < 0)
        return result;
    column6 = ParseInteger(column6Text);

    if ((result = ReadField(in, directionText, ',')) < 0)
        return result;
    // The package holds the direction turned by half a circle.
    std::int64_t turned = std::int64_t{ParseInteger(directionText)} + 180;
    if (turned >= 360)
        turned -= 360;
    direction = static_cast<std::int32_t>(turned);

    // Further columns are of no use to the device. A last line without a line
    // feed still counts.
    SkipField(in, '\n');
    ScaleCoordinates();
    return kRecordRead;
}

void C_DB::ScaleCoordinates() {
    yScaled = ScaledCoordinate(y);
    xScaled = ScaledCoordinate(x);
}

std::int32_t C_DB::ScaledCoordinate(float value) {
    // From the float value, in double precision; adding one half and truncating
    // rounds positive values to nearest and moves negative ones toward zero.
    return velmar::TruncateToInt32(static_cast<double>(value) * kScale + 0.5);
}

std::int32_t C_DB::TileKey() const {
    return velmar::package::TileKeyOf(yScaled, xScaled);
}

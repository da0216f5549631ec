#include "dbpackage/package_format.h"

namespace velmar::package {
namespace {

// Field offsets within an index entry and a record.
constexpr std::size_t kEntryKey = 0, kEntryCount = 4, kEntryOffset = 6;
constexpr std::size_t kRecordY = 0, kRecordX = 4, kRecordDirection = 8, kRecordColumn6 = 10,
                      kRecordType = 11, kRecordColumn5 = 12, kRecordSequence = 13;

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

}  // namespace

void Encode(const Header& header, std::span<std::uint8_t, kHeaderSize> out) {
    Put32(&out[0], header.format);
    Put32(&out[4], header.tileCount);
    Put32(&out[8], header.recordCount);
}

void Encode(const IndexEntry& entry, std::span<std::uint8_t, kIndexEntrySize> out) {
    Put32(&out[kEntryKey], static_cast<std::uint32_t>(entry.key));
    Put16(&out[kEntryCount], entry.count);
    Put32(&out[kEntryOffset], entry.offset);
}

void Encode(const RecordEntry& record, std::span<std::uint8_t, kRecordSize> out) {
    Put32(&out[kRecordY], static_cast<std::uint32_t>(record.yScaled));
    Put32(&out[kRecordX], static_cast<std::uint32_t>(record.xScaled));
    Put16(&out[kRecordDirection], record.direction);
    out[kRecordColumn6] = record.column6;
    out[kRecordType] = record.type;
    out[kRecordColumn5] = record.column5;
    out[kRecordSequence] = record.sequence;
}

Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> in) {
    return {Get32(&in[0]), Get32(&in[4]), Get32(&in[8])};
}

IndexEntry DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize> in) {
    return {static_cast<std::int32_t>(Get32(&in[kEntryKey])), Get16(&in[kEntryCount]),
            Get32(&in[kEntryOffset])};
}

RecordEntry DecodeRecord(std::span<const std::uint8_t, kRecordSize> in) {
    return {static_cast<std::int32_t>(Get32(&in[kRecordY])),
            static_cast<std::int32_t>(Get32(&in[kRecordX])),
            Get16(&in[kRecordDirection]),
            in[kRecordColumn6],
            in[kRecordType],
            in[kRecordColumn5],
            in[kRecordSequence]};
}

}  // namespace velmar::package

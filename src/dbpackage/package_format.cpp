/*
 * Turns the package's header, index entries and records into their stored bytes and back. Each
 * public function only picks its layout; the two templates do the work from that layout's own
 * field list, so writing and reading follow the same order.
 */
#include "dbpackage/package_format.h"

#include "platform/byte_cursor.h"

namespace velmar::package {
namespace {

template <typename Layout>
void EncodeInto(const Layout& layout, std::span<std::uint8_t, Layout::kSize> out) {
    // The span's fixed extent is the layout's size, 12 bytes for a header, so every field has
    // room.
    ByteWriter writer(out);
    WriteLayout(writer, layout);
}

template <typename Layout>
Layout DecodeFrom(std::span<const std::uint8_t, Layout::kSize> in) {
    // The span has the layout's size: the read cannot fall short.
    return *DecodeLayout<Layout>(in);
}

}  // namespace

void Encode(const Header& header, std::span<std::uint8_t, kHeaderSize> out) {
    EncodeInto(header, out);
}

void Encode(const IndexEntry& entry, std::span<std::uint8_t, kIndexEntrySize> out) {
    EncodeInto(entry, out);
}

void Encode(const RecordEntry& record, std::span<std::uint8_t, kRecordSize> out) {
    EncodeInto(record, out);
}

Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> in) {
    return DecodeFrom<Header>(in);
}

IndexEntry DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize> in) {
    return DecodeFrom<IndexEntry>(in);
}

RecordEntry DecodeRecord(std::span<const std::uint8_t, kRecordSize> in) {
    return DecodeFrom<RecordEntry>(in);
}

}  // namespace velmar::package

#pragma once
// Little-endian reading and writing of the file and wire layouts. The reader
// knows what remains and refuses any read past its end instead of performing it.
//
// A fixed layout names its fields once, in wire order, and the reader and the
// writer both go through that one list:
//
//     template <typename Cursor, typename Self>
//     static bool Fields(Cursor& c, Self& self) {
//         return c.Field(self.bLength) && c.Field(self.wTotalLength);
//     }
//
// The width of a field is the width of its member (Field24 for the 24-bit ones).
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmar {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Each read returns false, consuming nothing, when too few bytes remain.
    bool ReadU8(std::uint8_t& value) { return ReadLittleEndian<1>(value); }
    bool ReadU16(std::uint16_t& value) { return ReadLittleEndian<2>(value); }
    bool ReadU24(std::uint32_t& value) { return ReadLittleEndian<3>(value); }
    bool ReadU32(std::uint32_t& value) { return ReadLittleEndian<4>(value); }
    bool ReadBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
        if (count > remaining())
            return false;
        bytes = data_.subspan(pos_, count);
        pos_ += count;
        return true;
    }

    // One field of a layout; a signed field is read as two's complement.
    template <std::integral T>
    bool Field(T& value) {
        std::make_unsigned_t<T> bits = 0;
        if (!ReadLittleEndian<sizeof bits>(bits))
            return false;
        value = static_cast<T>(bits);
        return true;
    }
    bool Field24(std::uint32_t& value) { return ReadU24(value); }

private:
    template <std::size_t Width, typename T>
    bool ReadLittleEndian(T& value) {
        if (Width > remaining())
            return false;
        value = Assemble<T>(data_.data() + pos_, std::make_index_sequence<Width>{});
        pos_ += Width;
        return true;
    }

    // Unrolled, so that a field costs what a hand-written read costs.
    template <typename T, std::size_t... I>
    static T Assemble(const std::uint8_t* at, std::index_sequence<I...>) {
        return static_cast<T>(((T{at[I]} << (8 * I)) | ...));
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class ByteWriter {
public:
    // Appends to `out`.
    explicit ByteWriter(std::vector<std::uint8_t>& out) : grow_(&out) {}
    // Fills `out` from its start: for layouts of a known size. Writing past its
    // end is a fault of the caller and throws std::length_error.
    explicit ByteWriter(std::span<std::uint8_t> out) : fixed_(out) {}

    std::size_t offset() const { return grow_ ? grow_->size() : pos_; }
    void WriteU8(std::uint8_t value) { WriteLittleEndian<1>(value); }
    void WriteU16(std::uint16_t value) { WriteLittleEndian<2>(value); }
    // Throws std::out_of_range for a value wider than 24 bits instead of cutting it.
    void WriteU24(std::uint32_t value) {
        if (value > 0xFFFFFF)
            throw std::out_of_range("the value " + std::to_string(value) +
                                    " does not fit a 24-bit field");
        WriteLittleEndian<3>(value);
    }
    void WriteU32(std::uint32_t value) { WriteLittleEndian<4>(value); }
    void WriteBytes(std::span<const std::uint8_t> bytes) {
        if (grow_) {
            // Grown first, then copied: GCC 12 takes an insert of a range at
            // the end for a write past the new buffer (-Wstringop-overflow).
            const std::size_t at = grow_->size();
            grow_->resize(at + bytes.size());
            std::copy(bytes.begin(), bytes.end(), grow_->begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            std::copy(bytes.begin(), bytes.end(), Room(bytes.size()));
        }
    }
    void WriteText(std::string_view text) {
        WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    void WriteFill(std::size_t count, std::uint8_t value) {
        if (grow_)
            grow_->insert(grow_->end(), count, value);
        else
            std::fill_n(Room(count), count, value);
    }
    // Overwrites a 32-bit field written earlier at `at`.
    void PatchU32(std::size_t at, std::uint32_t value) {
        const std::span<std::uint8_t> written =
            grow_ ? std::span<std::uint8_t>(*grow_) : fixed_.first(pos_);
        for (std::size_t i = 0; i < 4; ++i)
            written[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // One field of a layout; a signed field is written as two's complement.
    template <std::integral T>
    bool Field(T value) {
        WriteLittleEndian<sizeof value>(static_cast<std::make_unsigned_t<T>>(value));
        return true;
    }
    bool Field24(std::uint32_t value) {
        WriteU24(value);
        return true;
    }

private:
    template <std::size_t Width, typename T>
    void WriteLittleEndian(T value) {
        Scatter(value, Room(Width), std::make_index_sequence<Width>{});
    }
    template <typename T, std::size_t... I>
    static void Scatter(T value, std::uint8_t* at, std::index_sequence<I...>) {
        ((at[I] = static_cast<std::uint8_t>(value >> (8 * I))), ...);
    }
    // Where the next `count` bytes go.
    std::uint8_t* Room(std::size_t count) {
        if (grow_) {
            grow_->resize(grow_->size() + count);
            return grow_->data() + grow_->size() - count;
        }
        if (count > fixed_.size() - pos_)
            Overflow(count);
        std::uint8_t* at = fixed_.data() + pos_;
        pos_ += count;
        return at;
    }
    [[noreturn]] void Overflow(std::size_t count) const {
        throw std::length_error("writing " + std::to_string(count) + " bytes at offset " +
                                std::to_string(pos_) + " of a " + std::to_string(fixed_.size()) +
                                "-byte layout");
    }

    std::vector<std::uint8_t>* grow_ = nullptr;
    std::span<std::uint8_t> fixed_;
    std::size_t pos_ = 0;
};

// A layout with `Fields` and its size `kSize`, read and written whole.
template <typename Layout>
std::optional<Layout> ReadLayout(ByteReader& in) {
    if (in.remaining() < Layout::kSize)
        return std::nullopt;
    Layout layout;
    if (!Layout::Fields(in, layout))
        return std::nullopt;
    return layout;
}

template <typename Layout>
void WriteLayout(ByteWriter& out, const Layout& layout) {
    Layout::Fields(out, layout);
}

// The layout at the start of `bytes`; nothing when they are too short for it.
template <typename Layout>
std::optional<Layout> DecodeLayout(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    return ReadLayout<Layout>(in);
}

template <typename Layout>
std::array<std::uint8_t, Layout::kSize> EncodeLayout(const Layout& layout) {
    std::array<std::uint8_t, Layout::kSize> bytes{};
    ByteWriter out{std::span<std::uint8_t>(bytes)};
    WriteLayout(out, layout);
    return bytes;
}

}  // namespace velmar

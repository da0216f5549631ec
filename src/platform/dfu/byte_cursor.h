/*
 * Moves integers, byte runs and text between memory and a little-endian layout, one field after
 * another. The reader advances a position over a span it borrows, and the writer appends to a
 * vector it borrows, so both must not outlive those bytes. Values are built and split with shifts,
 * so the result does not depend on the byte order of the host.
 */
#pragma once
// Little-endian reading and writing of the DfuSe layouts. The reader knows what
// remains and refuses any read past its end instead of performing it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmar {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Each read returns false, consuming nothing, when too few bytes remain.
    bool ReadU8(std::uint8_t& value) { return ReadLittleEndian(value); }
    bool ReadU16(std::uint16_t& value) { return ReadLittleEndian(value); }
    bool ReadU32(std::uint32_t& value) { return ReadLittleEndian(value); }
    bool ReadBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
        // Comparing with what remains, not adding count to pos_, means a huge count cannot wrap
        // around and pass.
        if (count > remaining())
            return false;
        // The result is a view into the original data, not a copy, and is valid only as long as
        // that data.
        bytes = data_.subspan(pos_, count);
        pos_ += count;
        return true;
    }

private:
    template <typename T>
    bool ReadLittleEndian(T& value) {
        if (sizeof(T) > remaining())
            return false;
        T result = 0;
        // The lowest byte comes first: 34 12 in hexadecimal gives 0x1234.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            result = static_cast<T>(result | (T{data_[pos_ + i]} << (8 * i)));
        pos_ += sizeof(T);
        value = result;
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Counts bytes the vector held before this writer too, so an offset taken here is the position
    // PatchU32 expects.
    std::size_t offset() const { return out_.size(); }
    void WriteU8(std::uint8_t value) { out_.push_back(value); }
    void WriteU16(std::uint16_t value) { WriteLittleEndian(value); }
    void WriteU32(std::uint32_t value) { WriteLittleEndian(value); }
    void WriteBytes(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void WriteText(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
    void WriteFill(std::size_t count, std::uint8_t value) { out_.insert(out_.end(), count, value); }
    // Overwrites a 32-bit field written earlier at `at`.
    void PatchU32(std::size_t at, std::uint32_t value) {
        // The four bytes must already have been written, since indexing does not grow the vector.
        for (std::size_t i = 0; i < 4; ++i)
            out_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

private:
    template <typename T>
    void WriteLittleEndian(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<std::uint8_t>& out_;
};

}  // namespace velmar

/*
 * Exercises CDoubleBuff, which hands out the bytes of an open stream in records through a buffer
 * the caller owns. The fixture writes pattern files and opens streams on them, Records drains a
 * reader until it returns 0, and the tests compare record lengths and joined bytes with the
 * pattern. Illegal arguments are checked by error text, so the wording is part of what is tested.
 * A record may be at most half the buffer, and a reader that has ended stays ended.
 */
#include "crypto/double_buff.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto_test_helpers.h"
#include "support/test_support.h"

namespace velmar::test {
namespace {

class DoubleBuffTest : public ::testing::Test {
protected:
    // A file of size pattern bytes, opened for reading at skip.
    std::ifstream Open(std::size_t size, std::size_t skip = 0) {
        // The size is part of the name, so a second Open with the same size reuses the file and
        // gives an independent stream on it.
        const std::string file = dir_.File("input-" + std::to_string(size));
        if (!std::filesystem::exists(file))
            WriteAll(file, Pattern(size));
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(skip));
        return in;
    }

    TempDir dir_;
};

TEST_F(DoubleBuffTest, ConstructionChecksRunInOrder) {
    std::vector<char> odd(1023), even(1024);
    std::ifstream closed;
    // Both the buffer and the stream are unfit here; the size error shows that evenness is checked
    // first.
    EXPECT_EQ(ErrorOf([&] { CDoubleBuff(closed, odd, 384); }),
              "CDoubleBuff: m_iSize should be Even Number!");
    // Record length 0 is illegal too, but the stream's state is checked before it.
    EXPECT_EQ(ErrorOf([&] { CDoubleBuff(closed, even, 0); }),
              "CDoubleBuff: Referenced File not Opened or in Bad State!");

    std::ifstream bad = Open(10);
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(ErrorOf([&] { CDoubleBuff(bad, even, 384); }),
              "CDoubleBuff: Referenced File not Opened or in Bad State!");

    // 513 is one more than half of the 1024-byte buffer; 512 is accepted below.
    for (int length : {0, -1, 513}) {
        std::ifstream in = Open(10);
        EXPECT_EQ(ErrorOf([&] { CDoubleBuff(in, even, length); }),
                  "CDoubleBuff: Illegal Construction Data!")
            << length;
    }
    std::ifstream in = Open(10);
    EXPECT_NO_THROW(CDoubleBuff(in, even, 512));
}

TEST_F(DoubleBuffTest, GetDataRejectsIllegalLengths) {
    std::vector<char> buffer(1024), out(1024);
    std::ifstream in = Open(2000);
    CDoubleBuff reader(in, buffer, 384);
    for (int length : {0, -2, 513})
        EXPECT_EQ(ErrorOf([&] { reader.GetData(out, length); }),
                  "CDoubleBuff::GetData(): Illegal iDataLen!")
            << length;
    // With no length given, the 384 from the constructor applies, and the area of 100 bytes is
    // measured against it.
    EXPECT_EQ(ErrorOf([&] { reader.GetData(std::span(out).first(100)); }),
              "CDoubleBuff::GetData(): output area of 100 bytes for a record of 384!");
    // Nothing was consumed by the refused calls.
    EXPECT_EQ(reader.GetData(out), 384);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 384), Bytes(Pattern(384)));
}

TEST_F(DoubleBuffTest, StreamAtItsEndIsAcceptedAndGivesNothing) {
    std::vector<char> buffer(1024), out(384);
    std::ifstream in = Open(10);
    in.seekg(0, std::ios::end);
    char c;
    in.read(&c, 1);  // eof and fail set, bad clear
    ASSERT_TRUE(in.eof() && in.fail() && !in.bad());
    // An unopened or bad stream is refused, but eof and fail alone must not make the constructor
    // throw.
    CDoubleBuff reader(in, buffer, 384);
    EXPECT_EQ(reader.GetData(out), 0);
    EXPECT_EQ(reader.GetData(out), 0);
}

// The record lengths handed out for a stream of a given size.
std::vector<int> Records(std::ifstream& in, int bufferSize, int recordLength, Bytes* data) {
    std::vector<char> buffer(bufferSize), out(recordLength);
    CDoubleBuff reader(in, buffer, recordLength);
    std::vector<int> lengths;
    // The bound stops a reader that never returns 0; the closing 0 is stored before the loop ends.
    for (int guard = 0; guard < 100000; ++guard) {
        const int n = reader.GetData(out);
        lengths.push_back(n);
        if (data)
            data->insert(data->end(), out.begin(), out.begin() + n);
        if (n == 0)
            break;
    }
    return lengths;
}

TEST_F(DoubleBuffTest, RecordSequencesOfTheFileCipher) {
    struct Case {
        std::size_t size;
        std::vector<int> records;
    };
    // 1152 bytes are three records, the third covering bytes 768 to 1151 and so running past the
    // 1024-byte buffer. A stream of whole records ends with a bare 0 and no short record.
    const Case cases[] = {
        {0, {0}},
        {1000, {384, 384, 232, 0}},
        {768, {384, 384, 0}},
        {512, {384, 128, 0}},
        {1024, {384, 384, 256, 0}},
        {1152, {384, 384, 384, 0}},
        {3072, {384, 384, 384, 384, 384, 384, 384, 384, 0}},
    };
    for (const Case& c : cases) {
        std::ifstream in = Open(c.size);
        Bytes data;
        EXPECT_EQ(Records(in, 1024, 384, &data), c.records) << c.size;
        EXPECT_EQ(data, Pattern(c.size)) << c.size;
    }
}

// Whatever the sizes, the records are the stream's bytes from where it stood,
// in order, nothing lost or repeated; only the last non-empty record is short.
TEST_F(DoubleBuffTest, EveryByteOnceInOrderForManySizes) {
    struct Shape {
        int buffer, record;
    };
    for (const Shape shape : {Shape{1024, 384}, Shape{1024, 512}, Shape{1024, 1}, Shape{16, 5},
                              Shape{16, 8}, Shape{10, 3}, Shape{2, 1}}) {
        std::vector<std::size_t> sizes;
        // Small buffers get each size from 0 to three buffers plus 3, so 0 to 33 for a buffer of
        // 10; the large one gets picked sizes, such as 511, 512 and 513 around its half.
        if (shape.buffer > 100)
            sizes = {0,   1,    383,  384,  385,  511,  512,  513,  767,  768,
                     769, 1023, 1024, 1025, 1536, 2047, 2048, 2049, 3072, 3075};
        else
            for (std::size_t size = 0; size <= 3 * static_cast<std::size_t>(shape.buffer) + 3;
                 ++size)
                sizes.push_back(size);
        for (const std::size_t size : sizes) {
            for (std::size_t skip : {std::size_t{0}, std::size_t{3}}) {
                if (skip > size)
                    continue;
                SCOPED_TRACE("buffer " + std::to_string(shape.buffer) + " record " +
                             std::to_string(shape.record) + " size " + std::to_string(size) +
                             " skip " + std::to_string(skip));
                std::ifstream in = Open(size, skip);
                Bytes data;
                const auto lengths = Records(in, shape.buffer, shape.record, &data);
                const Bytes all = Pattern(size);
                ASSERT_EQ(data, Bytes(all.begin() + skip, all.end()));
                // A last entry of 0 means the reader ended by itself and not through the guard in
                // Records.
                ASSERT_EQ(lengths.back(), 0);
                // The last two entries are left out: the closing 0 and the record before it, which
                // may be short.
                for (std::size_t i = 0; i + 2 < lengths.size(); ++i)
                    ASSERT_EQ(lengths[i], shape.record) << "record " << i;
            }
        }
    }
}

TEST_F(DoubleBuffTest, MixedRecordLengthsKeepTheOrder) {
    std::vector<char> buffer(64), out(32);
    std::ifstream in = Open(1000);
    CDoubleBuff reader(in, buffer, 32);
    Bytes data;
    // One round of these lengths takes 187 bytes. Five rounds take 935 of the 1000, then 1, 32 and
    // 7 leave 25, so the request for 31 comes back short and ends the loop.
    const int lengths[] = {1, 32, 7, 31, 16, 2, 29, 32, 32, 5};
    for (int i = 0;; ++i) {
        const int n = reader.GetData(out, lengths[i % std::size(lengths)]);
        data.insert(data.end(), out.begin(), out.begin() + n);
        if (n < lengths[i % std::size(lengths)])
            break;
    }
    EXPECT_EQ(data, Pattern(1000));
    EXPECT_EQ(reader.GetData(out), 0);
}

TEST_F(DoubleBuffTest, AfterTheEndNothingMoreIsHandedOut) {
    std::vector<char> buffer(1024), out(384);
    std::ifstream in = Open(1000);
    CDoubleBuff reader(in, buffer, 384);
    while (reader.GetData(out) == 384) {
    }
    // Even when the stream could deliver more (the file grew and its flags
    // were cleared), the reader has ended.
    std::ofstream(dir_.File("input-1000"), std::ios::binary | std::ios::app)
        << std::string(500, 'x');
    in.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reader.GetData(out), 0);
}

}  // namespace
}  // namespace velmar::test

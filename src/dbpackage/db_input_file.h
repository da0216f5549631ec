#pragma once
// The decrypted camera list, read one character at a time out of a fixed-size
// buffer: the field reader asks for single characters, the file system sees
// reads of a whole buffer.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class DbInputFile {
public:
    static constexpr int kEnd = -1;
    static constexpr std::size_t kBufferSize = 64 * 1024;

    DbInputFile();
    DbInputFile(const DbInputFile&) = delete;
    DbInputFile& operator=(const DbInputFile&) = delete;

    // Opens path for reading; false when it cannot be opened.
    bool Open(const std::string& path);
    // Reads `text` in place, which must outlive the reading; no file is opened.
    void OpenText(std::string_view text);
    bool IsOpen() const { return file_ != nullptr || text_; }
    void Close();

    // The next byte (0-255), or kEnd at the end of the file or after a failed read.
    int Get() {
        if (next_ == end_ && !Refill())
            return kEnd;
        return static_cast<unsigned char>(*next_++);
    }

    // Bytes handed out by Get so far.
    std::uint64_t Position() const {
        return bufferStart_ + static_cast<std::uint64_t>(next_ - base_);
    }

    // True when a read failed, so that kEnd did not mean the end of the data;
    // ReadError() is the system's error number then.
    bool ReadFailed() const { return readError_ != 0; }
    int ReadError() const { return readError_; }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool Refill();

    std::unique_ptr<std::FILE, Closer> file_;
    std::vector<char> buffer_;
    const char* base_;  // buffer_.data(), or the text read in place
    const char* next_;
    const char* end_;
    bool text_ = false;
    std::uint64_t bufferStart_ = 0;  // file position of buffer_[0]
    int readError_ = 0;
};

}  // namespace velmar

#include "dbpackage/db_input_file.h"

#include <cerrno>

namespace velmar {

DbInputFile::DbInputFile()
    : buffer_(kBufferSize), base_(buffer_.data()), next_(base_), end_(base_) {}

bool DbInputFile::Open(const std::string& path) {
    Close();
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_)
        return false;
    // The buffer of this class is the only one; a second one in the C library
    // would copy every byte twice.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    return true;
}

void DbInputFile::OpenText(std::string_view text) {
    Close();
    text_ = true;
    base_ = next_ = text.data();
    end_ = text.data() + text.size();
}

void DbInputFile::Close() {
    file_.reset();
    text_ = false;
    base_ = next_ = end_ = buffer_.data();
    bufferStart_ = 0;
    readError_ = 0;
}

bool DbInputFile::Refill() {
    if (!file_)
        return false;
    const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
    if (got == 0) {
        if (std::ferror(file_.get()))
            readError_ = errno != 0 ? errno : EIO;
        return false;
    }
    bufferStart_ += static_cast<std::uint64_t>(end_ - base_);
    next_ = buffer_.data();
    end_ = next_ + got;
    return true;
}

}  // namespace velmar

/*
 * Collects encoded entries in one buffer and hands them to the file in large pieces. Each Write
 * encodes straight into room taken by Reserve, which flushes first when the entry would not fit. A
 * failure is remembered in error_, after which later writes are dropped, so a caller can write
 * everything and look at the result of Finish alone. Without Finish, what is still buffered never
 * reaches the file.
 */
#include "dbpackage/package_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace velmar {

PackageWriter::PackageWriter() : buffer_(kBufferSize) {}

bool PackageWriter::Open(const std::string& path, bool privateFile) {
    path_ = path;
    error_.clear();
    used_ = 0;
    if (privateFile) {
        UniqueFd fd(CreatePrivateFile(path));
        file_.reset(fd.get() < 0 ? nullptr : ::fdopen(fd.get(), "wb"));
        if (file_)
            fd.Release();  // the stream owns it now
        else if (fd.get() >= 0) {
            // Closing may change errno, and Fail below must report why fdopen failed.
            const int error = errno;
            fd.Close();
            errno = error;
        }
    } else {
        file_.reset(std::fopen(path.c_str(), "wb"));
    }
    if (!file_) {
        Fail("cannot create", errno);
        return false;
    }
    // buffer_ already gathers the output, so a second buffer in the stream would only copy it
    // again.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    return true;
}

template <std::size_t N>
std::span<std::uint8_t, N> PackageWriter::Reserve() {
    // An entry is never split: with 10 bytes left and N = 16 the buffer is emptied first. N must
    // not exceed kBufferSize.
    if (buffer_.size() - used_ < N)
        Flush();
    std::span<std::uint8_t, N> room(buffer_.data() + used_, N);
    used_ += N;
    return room;
}

void PackageWriter::Write(const package::Header& header) {
    package::Encode(header, Reserve<package::kHeaderSize>());
}

void PackageWriter::Write(const package::IndexEntry& entry) {
    package::Encode(entry, Reserve<package::kIndexEntrySize>());
}

void PackageWriter::Write(const package::RecordEntry& record) {
    package::Encode(record, Reserve<package::kRecordSize>());
}

void PackageWriter::Flush() {
    if (used_ > 0 && file_ && error_.empty() &&
        std::fwrite(buffer_.data(), 1, used_, file_.get()) != used_)
        Fail("cannot write", errno);
    // Reset after a failure as well, so that Reserve still finds room.
    used_ = 0;
}

bool PackageWriter::Finish() {
    Flush();
    // release comes first because fclose ends the stream even when it fails, and Closer must not
    // close it again.
    if (file_ && std::fclose(file_.release()) != 0 && error_.empty())
        Fail("cannot finish", errno);
    return error_.empty();
}

void PackageWriter::Fail(const char* what, int error) {
    if (error_.empty())
        error_ = std::string(what) + " package file " + path_ + ": " + FileProblem(path_, error);
}

}  // namespace velmar

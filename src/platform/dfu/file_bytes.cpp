#include "platform/dfu/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace velmar {
namespace {

int OpenRegular(const UniqueFd& fd, std::uint64_t& size) {
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

// A path with a zero byte would name a different, shorter path to the system.
bool Representable(const std::string& path) {
    return path.find('\0') == std::string::npos;
}

}  // namespace

FileBytes ReadFileBytes(const std::string& path, std::uint64_t maxSize) {
    FileBytes result;
    if (!Representable(path)) {
        result.error = EINVAL;
        return result;
    }
    UniqueFd fd(OpenRegularFile(path));
    std::uint64_t size = 0;
    if ((result.error = OpenRegular(fd, size)) != 0)
        return result;
    if (size > maxSize) {
        result.error = EFBIG;
        return result;
    }
    result.bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), result.bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.error = n < 0 ? errno : EIO;  // shrank while being read
            result.bytes.clear();
            return result;
        }
        done += static_cast<std::size_t>(n);
    }
    return result;
}

int FileSize(const std::string& path, std::uint64_t& size) {
    if (!Representable(path))
        return EINVAL;
    UniqueFd fd(OpenRegularFile(path));
    return OpenRegular(fd, size);
}

int WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (!Representable(path))
        return EINVAL;
    // DfuSe files carry an update's data: made new, the owner's only, never
    // written through a link.
    UniqueFd fd(CreatePrivateFile(path));
    if (fd.get() < 0)
        return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A file cut short must not be taken for the whole one later.
            const int error = n < 0 ? errno : EIO;
            ::unlink(path.c_str());
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (const int error = fd.Close(); error != 0) {
        ::unlink(path.c_str());
        return error;
    }
    return 0;
}

}  // namespace velmar

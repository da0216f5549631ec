#pragma once
// Writes a package file through a fixed-size buffer, entry by entry, in the
// layout of package_format.h. The first failure is kept and reported by Finish.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbpackage/package_format.h"

namespace velmar {

class PackageWriter {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Creates or truncates path; false (with Error() set) when that fails.
    // privateFile: an update's working file, made new with mode 0600 and never
    // through a link (platform/private_file.h).
    bool Open(const std::string& path, bool privateFile = false);

    void Write(const package::Header& header);
    void Write(const package::IndexEntry& entry);
    void Write(const package::RecordEntry& record);

    // Writes what is buffered and closes the file; false when any write or the
    // close failed.
    bool Finish();

    // What failed, with the file name and the system's reason.
    const std::string& Error() const { return error_; }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    template <std::size_t N>
    std::span<std::uint8_t, N> Reserve();
    void Flush();
    void Fail(const char* what, int error);

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::string error_;
};

}  // namespace velmar

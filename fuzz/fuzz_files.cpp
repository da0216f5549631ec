/*
 * Puts fuzzed bytes on disk for readers that take a path; the first call to Folder() makes the
 * directory that later writes share.
 */
#include "fuzz_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmar::fuzz {

namespace {

struct PrivateFolder {
    std::string path;
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-fuzz-XXXXXX");
        // mkdtemp replaces the six X's in place, so pattern must be a writable string and holds
        // the real name afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder for the fuzzed files");
        path = pattern + "/";
    }
    ~PrivateFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& Folder() {
    static const PrivateFolder folder;
    return folder.path;
}

std::string WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + name;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the caller gets the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace velmar::fuzz

/*
 * Makes throwaway folders and moves whole files as raw bytes; a folder or file that cannot be
 * created, written or opened for reading throws, so a test does not go on without its data.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace velmar::test {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs this writable copy, which then holds
    // the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmar-db-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    // Taking an error code keeps remove_all from throwing out of the destructor on a file system
    // error.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace velmar::test

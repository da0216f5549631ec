/*
 * Gives the tests a temporary folder that lives as long as its TempDir object, and reads and
 * writes whole binary files.
 */
#include "test_dfuse_fixtures.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmar::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-dfu-XXXXXX").string();
    // mkdtemp replaces the six X in place with a unique suffix and makes the folder, so it needs
    // the string's own writable buffer.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With the error code argument a failed removal does not throw filesystem_error out of the
    // destructor, which would end the program.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmar::test

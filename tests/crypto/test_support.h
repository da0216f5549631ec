/*
 * Converts between byte vectors and lowercase hex, captures the message of an expected exception,
 * makes repeatable byte patterns, and reads and writes whole binary files. Byte data passes
 * between these helpers as one vector type, so the result of one can be given to another or
 * compared directly. Tests that need files derive from the fixture, whose folder exists only from
 * its set-up to its tear-down.
 */
#pragma once
// Helpers shared by the crypto tests: hex, error capture, a scratch folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    // The bound leaves out a lone last digit: "abc" gives the one byte 0xab, and an empty string
    // gives none. A pair such as "zz" makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const auto b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// The text of the std::runtime_error that call throws; a test failure and ""
// when it throws nothing.
template <typename Call>
std::string ErrorOf(Call&& call) {
    // Only std::runtime_error and types derived from it are caught; an exception of another type
    // passes on to the calling test.
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected an error";
    return {};
}

// A deterministic byte pattern that repeats only after 251 bytes.
inline Bytes Pattern(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    // 7 and 251 share no factor, so 251 bytes in a row take each value from 0 to 250 once. With
    // seed 0, index 36 gives 252 % 251 = 1.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return bytes;
}

inline Bytes ReadFile(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Names of parameterized tests contain '/', which would otherwise split the folder name
        // into nested folders.
        for (char& c : name)
            if (c == '/')
                c = '_';
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("velmar-crypto-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

}  // namespace velmar::test

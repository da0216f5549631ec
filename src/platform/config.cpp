/*
 * Reads key=value text into a map and answers lookups from it, so the file is not read again after
 * loading. Load stops at the first bad line by throwing, and thus a Config it returns has been
 * parsed to its end. ReadDatabaseKey builds on this: it loads the folder's file, fetches one key
 * and checks its length.
 */
#include "platform/config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace velmar {
namespace {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    // Text of nothing but spaces has no first character to keep; without this return, substr would
    // be given npos and throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

Config Config::Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read configuration file " + file.string() + ": " +
                                 std::strerror(errno));
    Config config;
    config.file_ = file;
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches the line in an
    // editor.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto equals = text.find('=');
        const std::string_view key =
            equals == std::string_view::npos ? text : Trim(text.substr(0, equals));
        const auto where = file.string() + " line " + std::to_string(number);
        if (equals == std::string_view::npos || key.empty())
            throw std::runtime_error(where + ": expected key=value");
        // Only the first '=' divides the line: "a=b=c" stores "b=c" under "a", and "a=" stores an
        // empty value. emplace keeps an existing entry and reports false, which is how a repeated
        // key is found.
        if (!config.values_.emplace(std::string(key), std::string(Trim(text.substr(equals + 1))))
                 .second)
            throw std::runtime_error(where + ": key " + std::string(key) + " given twice");
    }
    // getline ends the loop both at the end of the file and on a read error; only bad() tells the
    // second case apart.
    if (in.bad())
        throw std::runtime_error("cannot read configuration file " + file.string());
    return config;
}

Config Config::LoadFromFolder(const std::filesystem::path& folder) {
    return Load(folder / kConfigFileName);
}

const std::string& Config::Get(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        throw std::runtime_error("configuration file " + file_.string() + " has no key " +
                                 std::string(key));
    return found->second;
}

std::optional<std::string> Config::Find(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    // On Linux this link names the running executable, so the answer does not depend on the
    // current directory.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find the program folder: /proc/self/exe: " +
                                 error.message());
    return self.parent_path();
}

std::string ReadDatabaseKey(const std::filesystem::path& folder) {
    const Config config = Config::LoadFromFolder(folder);
    std::string key = config.Get(kDatabaseKeyName);
    // The message gives only the two lengths, which keeps the key's text out of logs.
    if (key.size() != kDatabaseKeyLength)
        throw std::runtime_error("configuration file " + config.File().string() + ": key " +
                                 std::string(kDatabaseKeyName) + " must be " +
                                 std::to_string(kDatabaseKeyLength) + " characters, not " +
                                 std::to_string(key.size()));
    return key;
}

}  // namespace velmar

#pragma once
// The program's configuration file: "key=value" lines beside the programs,
// blank lines and lines starting with '#' ignored, spaces around keys and values
// trimmed. Every failure names the file, and the line or key concerned.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

inline constexpr std::string_view kConfigFileName = "DFUpdate_corvane.conf";
inline constexpr std::string_view kDatabaseKeyName = "database_key";
// The database key is this many characters, each character's code one key byte.
inline constexpr std::size_t kDatabaseKeyLength = 32;

class Config {
public:
    // Reads and parses the file; std::runtime_error when it cannot be read or a
    // line is not "key=value" or a key appears twice.
    static Config Load(const std::filesystem::path& file);
    // Load(folder / kConfigFileName).
    static Config LoadFromFolder(const std::filesystem::path& folder);

    // The value of key; std::runtime_error naming the file and the key when absent.
    const std::string& Get(std::string_view key) const;
    std::optional<std::string> Find(std::string_view key) const;
    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> values_;
};

// The folder that holds the running executable (the program folder).
std::filesystem::path ExecutableFolder();

// The database key of the configuration file in folder (the program folder by
// default), checked to be kDatabaseKeyLength characters. The value itself never
// appears in an error message.
std::string ReadDatabaseKey(const std::filesystem::path& folder = ExecutableFolder());

}  // namespace velmar

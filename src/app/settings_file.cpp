#include "app/settings_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "devicelink/gpsl.h"

std::array<std::int32_t, 32> g_regionFlags{};
const std::array<std::int32_t, 32> g_regionSizesKb{750, 1500, 500, 230, 500, 180, 100, 320, 200};

namespace {

constexpr std::string_view kSettingsName = "Velmar210";
constexpr std::string_view kLanguagePrefix = "&o=";
constexpr std::string_view kRegionsPrefix = "&c=";
// The file is a few dozen bytes; more than this is not ours.
constexpr std::streamsize kMaxRead = 4096;

// Why the settings could not be written, until it is taken; the view's thread only.
std::string g_settingsProblem;

std::optional<std::int32_t> ParseInt(std::string_view text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool IsDigits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "&c=" and a comma-separated list of numbers.
bool IsRegionList(std::string_view text) {
    if (!text.starts_with(kRegionsPrefix))
        return false;
    text.remove_prefix(kRegionsPrefix.size());
    return !text.empty() && text.front() != ',' && text.back() != ',' &&
           text.find(",,") == std::string_view::npos &&
           text.find_first_not_of("0123456789,") == std::string_view::npos;
}

}  // namespace

std::int32_t ComputeDownloadSize() {
    for (auto& flag : g_regionFlags)
        flag %= 2;
    g_regionFlags[static_cast<std::size_t>(velmar::HomeRegion(g_gpsl.m_language))] = 2;
    std::int32_t total = 0;
    for (std::size_t i = 0; i < g_regionFlags.size(); ++i)
        if (g_regionFlags[i] != 0)
            total += g_regionSizesKb[i];
    return total;
}

void WriteSettings() {
    ComputeDownloadSize();  // line 3 keeps the estimate the regions dialog stored
    std::string regions(kRegionsPrefix);
    for (std::size_t i = 0; i < g_regionFlags.size(); ++i)
        if (g_regionFlags[i] != 0)
            regions += std::to_string(i) + ",";
    regions.pop_back();  // the last comma (a home region is always marked)
    g_gpsl.m_queryRegions = regions;

    // The user's configuration folder of an installed program may not exist
    // yet; a program folder is never created.
    std::error_code folderError;
    if (!g_gpsl.m_settingsDir.empty() && g_gpsl.m_settingsDir != g_gpsl.m_baseDir)
        std::filesystem::create_directories(g_gpsl.m_settingsDir, folderError);
    // Binary mode: the lines end in CR LF on every platform.
    const std::string path = velmar::SettingsFilePath(g_gpsl);
    std::ofstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (file) {
        file << g_gpsl.m_queryLanguage << "\r\n"
             << g_gpsl.m_queryRegions << "\r\n"
             << g_gpsl.m_downloadSizeKb << "\r\n";
        for (std::size_t i = 0; i < 9; ++i)
            file << g_regionSizesKb[i] << "\r\n";
        file.close();
        if (file)
            return;
    }
    // The choice stays in memory; the view tells the user (TakeSettingsProblem).
    const int error = errno;
    g_settingsProblem =
        path + ": " +
        (folderError ? folderError.message() : std::string(std::strerror(error ? error : EIO)));
}

namespace velmar {

int HomeRegion(std::int32_t language) {
    switch (language) {
        case 1:  // French
        case 5:  // Spanish
            return 2;
        case 2:  // Dutch
            return 3;
        case 3:  // Finnish
        case 4:  // Swedish
            return 5;
        case 8:  // German
            return 4;
        default:
            return 0;
    }
}

std::string TakeSettingsProblem() {
    return std::exchange(g_settingsProblem, {});
}

std::string SettingsFilePath(const CGPSL& gpsl) {
    return gpsl.m_settingsDir + std::string(kSettingsName);
}

bool ReadSettings(CGPSL& gpsl) {
    std::ifstream file(SettingsFilePath(gpsl), std::ios::binary);
    if (!file)
        return false;
    std::string text(static_cast<std::size_t>(kMaxRead), '\0');
    file.read(text.data(), kMaxRead);
    text.resize(static_cast<std::size_t>(file.gcount()));

    std::string_view rest = text;
    auto nextLine = [&rest]() {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    };
    std::string_view language = nextLine();
    std::string_view regions = nextLine();
    std::string_view size = nextLine();

    // An empty first line means no language was chosen.
    if (language.empty() ||
        (language.starts_with(kLanguagePrefix) && language.size() > kLanguagePrefix.size() &&
         IsDigits(language.substr(kLanguagePrefix.size()))))
        gpsl.m_queryLanguage = std::string(language);
    if (IsRegionList(regions))
        gpsl.m_queryRegions = std::string(regions);
    if (auto value = ParseInt(size))
        gpsl.m_downloadSizeKb = *value;
    return true;
}

}  // namespace velmar

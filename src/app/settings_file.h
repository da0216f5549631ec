#pragma once
// The region selection and the settings file "Velmar210" (in the program folder,
// or the user's configuration folder when the program is installed):
// twelve lines ended by CR LF (language, region list, size estimate, the nine
// region sizes), rewritten whole by WriteSettings and read back at start-up.
#include <array>
#include <cstdint>
#include <string>

class CGPSL;

// Selection state per region number: 0 not wanted, 1 wanted, 2 the language's
// home region. Only regions 0 to 8 exist.
extern std::array<std::int32_t, 32> g_regionFlags;
// Size of each region in kilobytes; 0 for regions 9 to 31.
extern const std::array<std::int32_t, 32> g_regionSizesKb;

// Normalises g_regionFlags (2 becomes 0, the home region of g_gpsl.m_language
// becomes 2) and returns the size of the selection in kilobytes.
std::int32_t ComputeDownloadSize();
// Normalises the flags, rebuilds g_gpsl.m_queryRegions from them and rewrites
// the settings file. A file that cannot be written leaves the choice in memory,
// and the failure is kept for velmar::TakeSettingsProblem.
void WriteSettings();

namespace velmar {

// Why the settings file could not be written ("PATH: reason"), once for each
// failed write; empty otherwise. The view's thread only.
std::string TakeSettingsProblem();

// The region a language brings with it.
int HomeRegion(std::int32_t language);
// m_settingsDir + "Velmar210": the program folder, or the user's configuration
// folder for an installed program.
std::string SettingsFilePath(const CGPSL& gpsl);
// Reads lines 1 to 3 of the settings file back into m_queryLanguage,
// m_queryRegions and m_downloadSizeKb. A missing file changes nothing and
// answers false; a line that is not of its form is left out.
bool ReadSettings(CGPSL& gpsl);

}  // namespace velmar

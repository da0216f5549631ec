#pragma once
// Where the program finds its files. Two layouts:
// - a portable program folder: data, configuration and the settings file
//   beside the executable, as the build's dist/ folder has them;
// - an installed copy: the executable in ".../bin", the read-only data in
//   ".../share/velmar210", the settings file in the user's configuration folder.
#include <filesystem>
#include <functional>
#include <string_view>

namespace velmar {

// The folder of the installed data, relative to the executable's folder.
inline constexpr std::string_view kInstalledDataFolder = "../share/velmar210";
// The name of the folder inside the user's configuration folder.
inline constexpr std::string_view kUserConfigFolderName = "velmar210";
// The access rule for the device, as shipped in the program folder and as installed.
inline constexpr std::string_view kUdevRuleName = "70-velmar210.rules";
inline constexpr std::string_view kInstalledUdevRuleFolder = "../lib/udev/rules.d";

// The rule for "installed": the executable's folder is named "bin" and
// "../share/velmar210" beside it is a folder (asked through isFolder).
bool IsInstalledLayout(const std::filesystem::path& executableFolder,
                       const std::function<bool(const std::filesystem::path&)>& isFolder);
// The same, asking the file system.
bool IsInstalledLayout(const std::filesystem::path& executableFolder);

struct ProgramLayout {
    bool installed = false;
    std::filesystem::path dataFolder;      // read-only data and configuration
    std::filesystem::path settingsFolder;  // where the settings file is written
    std::filesystem::path udevRule;        // the shipped access rule
};

// The layout of a program whose executable lies in executableFolder.
ProgramLayout LayoutFor(const std::filesystem::path& executableFolder);

// The user's configuration folder for this program: $XDG_CONFIG_HOME/velmar210
// when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/velmar210; empty
// when neither is known.
std::filesystem::path UserConfigFolder();

}  // namespace velmar

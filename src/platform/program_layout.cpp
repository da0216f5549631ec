/*
 * Decides from the executable's folder whether the program is installed, and derives its data,
 * settings and rule paths from that. The test is split so that the folder check can be supplied by
 * the caller; LayoutFor uses the one that asks the file system.
 */
#include "platform/program_layout.h"
#include "platform/environment.h"

#include <cstdlib>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

bool IsInstalledLayout(const fs::path& executableFolder,
                       const std::function<bool(const fs::path&)>& isFolder) {
    // "/usr/bin/" names the same folder as "/usr/bin".
    fs::path folder = executableFolder.lexically_normal();
    // Normalising keeps a trailing slash, which leaves the file name empty; the parent path drops
    // it.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();
    if (folder.filename() != "bin")
        return false;
    // "/usr/bin" asks for "/usr/share/velmar210"; the ".." is resolved in the text, without
    // following links.
    return isFolder((folder / kInstalledDataFolder).lexically_normal());
}

bool IsInstalledLayout(const fs::path& executableFolder) {
    // With an error code, a folder that cannot be examined counts as absent instead of throwing.
    return IsInstalledLayout(executableFolder, [](const fs::path& path) {
        std::error_code error;
        return fs::is_directory(path, error);
    });
}

ProgramLayout LayoutFor(const fs::path& executableFolder) {
    ProgramLayout layout;
    layout.installed = IsInstalledLayout(executableFolder);
    if (layout.installed) {
        layout.dataFolder = (executableFolder / kInstalledDataFolder).lexically_normal();
        layout.settingsFolder = UserConfigFolder();
        layout.udevRule =
            (executableFolder / kInstalledUdevRuleFolder / kUdevRuleName).lexically_normal();
    } else {
        layout.dataFolder = executableFolder;
        layout.settingsFolder = executableFolder;
        layout.udevRule = executableFolder / kUdevRuleName;
    }
    return layout;
}

// An empty or relative value fails the '/' test and falls through to the next choice, so the
// result never depends on the working directory.
fs::path UserConfigFolder() {
    if (const auto config = EnvironmentValue("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return fs::path(*config) / kUserConfigFolderName;
    if (const auto home = EnvironmentValue("HOME"); home && home->starts_with('/'))
        return fs::path(*home) / ".config" / kUserConfigFolderName;
    return {};
}

}  // namespace velmar

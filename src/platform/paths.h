#pragma once
// Where the program is, and how a program path splits into its parts.
// (The private runtime folder is in work_folder.h.)
#include <string>
#include <string_view>

namespace velmar {

// The running program's real path (from /proc/self/exe); empty when unknown.
std::string ExecutablePath();

// A program path split as the updater has always split it: an optional drive
// ("C:"), the directory with its leading and trailing separators ('\' or '/'),
// the file name and the extension with its dot. Nothing is cut to a length.
struct ProgramPathParts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};
ProgramPathParts SplitProgramPath(std::string_view path);

}  // namespace velmar

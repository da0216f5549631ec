// Every test program, and every program it starts, keeps its state files (the
// update log) in a folder of its own instead of the user's: tests of several
// developers share this machine. Tests that look at the log set their own.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedState {
    IsolatedState() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmar-test-state-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~IsolatedState() {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

const IsolatedState kIsolatedState;

}  // namespace

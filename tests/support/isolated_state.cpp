// Every test program, and every program it starts, keeps its state files (the
// update log) and its runtime files (the updater's lock and working folder) in
// folders of its own instead of the user's: tests run in parallel, and tests of
// several developers share this machine. Tests that look at these set their own.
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
        const std::filesystem::path runtime = std::filesystem::path(folder) / "runtime";
        std::error_code error;
        std::filesystem::create_directory(runtime, error);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
        if (!error)
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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

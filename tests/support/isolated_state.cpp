// Every test program, and every program it starts, keeps its state files (the
// update log) and its runtime files (the updater's lock and working folder) in
// folders of its own instead of the user's: tests run in parallel, and tests of
// several developers share this machine. Tests that look at these set their own.
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace {

struct IsolatedState {
    IsolatedState() {
        ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
        const std::filesystem::path runtime = folder.path() / "runtime";
        std::error_code error;
        std::filesystem::create_directory(runtime, error);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
        if (!error)
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    velmar::test::TempDir folder;
};

const IsolatedState kIsolatedState;

}  // namespace

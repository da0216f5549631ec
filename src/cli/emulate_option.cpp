/*
 * Takes the emulation option out of argv by compacting the array in place, so the remaining
 * arguments keep their order.
 */
#include "cli/emulate_option.h"

#include <string_view>

namespace velmar {

std::optional<std::string> TakeEmulateOption(int& argc, char** argv) {
    std::optional<std::string> result;
    int kept = 1;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The "--" itself stays for the next parser; after it, "--emulate" is an ordinary
        // argument.
        if (arg == "--")
            optionsEnded = true;
        if (!optionsEnded && arg == "--emulate") {
            result = std::string();
            continue;
        }
        if (!optionsEnded && arg.starts_with("--emulate=")) {
            result = std::string(arg.substr(10));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return result;
}

}  // namespace velmar

// DFUpdate_corvane: the updater in its window, or on the terminal with --console.
#include <cstdio>

#include "app/desktop_session.h"
#include "app/window_updater.h"
#include "console/console_updater.h"

namespace {
constexpr int kNoDisplay = 2;
}

int main(int argc, char** argv) {
    if (velmar::WantsConsole(argc, argv))
        return velmar::RunConsoleUpdater(argc, argv);
    if (const auto problem = velmar::PrepareDesktopSession()) {
        std::fprintf(stderr, "DFUpdate_corvane: %s\n", problem->c_str());
        return kNoDisplay;
    }
    return velmar::RunWindowUpdater(argc, argv);
}

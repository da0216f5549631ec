// The window tests in a real X11 desktop. scripts/with-xvfb starts a private
// virtual X server with a window manager and runs this program in it; run
// alone, without that display, the program skips.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "held_window.h"

namespace {
constexpr int kSkipped = 77;  // CTest's SKIP_RETURN_CODE for this program
}

int main(int argc, char** argv) {
    // A test's window process (on the display the test gave it).
    if (argc > 1 && std::strcmp(argv[1], velmar::test::kHeldWindowArgument) == 0)
        return velmar::test::RunHeldWindow(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "app_x11_tests: no private X display; run it through scripts/with-xvfb\n");
        return kSkipped;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// A second start bringing the window forward under a Wayland compositor that
// offers activation: each test starts a headless sway of its own. Without
// sway or Qt's Wayland platform the program skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <cstdio>

namespace {
constexpr int kSkipped = 77;  // CTest's SKIP_RETURN_CODE for this program
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    for (const char* program : {"sway", "swaymsg"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            std::fprintf(stderr, "app_activation_tests: %s is not installed; skipped\n", program);
            return kSkipped;
        }
    // sway refuses to run as root; the tests then start it as nobody.
    if (::getuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        std::fprintf(stderr, "app_activation_tests: running as root without setpriv; skipped\n");
        return kSkipped;
    }
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFileInfo::exists(plugin)) {
        std::fprintf(stderr,
                     "app_activation_tests: Qt's Wayland platform (qt6-wayland) is not "
                     "installed; skipped\n");
        return kSkipped;
    }
    return RUN_ALL_TESTS();
}

// The window under a Wayland compositor: each test starts a headless weston of
// its own. Without weston or Qt's Wayland platform the program skips.
#include <gtest/gtest.h>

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
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty()) {
        std::fprintf(stderr, "app_wayland_tests: weston is not installed; skipped\n");
        return kSkipped;
    }
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFileInfo::exists(plugin)) {
        std::fprintf(stderr,
                     "app_wayland_tests: Qt's Wayland platform (qt6-wayland) is not "
                     "installed; skipped\n");
        return kSkipped;
    }
    return RUN_ALL_TESTS();
}

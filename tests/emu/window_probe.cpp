// A command for velmar-emu-run: the updater's window (offscreen, real timer
// periods) updates the device on the real USB path, while a 1 ms timer
// measures how long the window's event loop is kept from turning. Prints the
// longest block while the device was being discovered and during the whole
// update (after the window's first paint), and the result; exits 0 when the
// update completed.
//
//   emu_window_probe PROGRAM_FOLDER [LIMIT_SECONDS]
// PROGRAM_FOLDER holds the database and the configuration; the working files
// go into its "work" subfolder.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/dfupdate_app.h"
#include "devicelink/gpsl.h"
#include "platform/resource_module.h"
#include "workflow/update_worker.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: emu_window_probe PROGRAM_FOLDER [LIMIT_SECONDS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    const int limitMs = (argc > 2 ? std::atoi(argv[2]) : 120) * 1000;
    velmar::ResetGpsl(folder + "/DFUpdate_corvane");
    g_gpsl.m_workDir = folder + "/work";

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 discoveryBlock = 0;  // until the device was found
    qint64 updateBlock = 0;     // from the start to the result
    qint64 foundAt = -1;
    qint64 longestAt = 0;  // when the longest block ended
    std::string longestStatus;
    bool completed = false;
    bool ended = false;

    auto updater = std::make_unique<CDFUpdate_corvaneApp>();
    if (!updater->InitInstance({}))
        return 1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    bool shown = false;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - last;
        last = now;
        // The first turn of the loop shows and paints the window for the first
        // time (fonts, banner): start-up, which the update does not wait for.
        if (!std::exchange(shown, true)) {
            std::printf("window shown after %lld ms\n", static_cast<long long>(now));
            return;
        }
        const std::string status = g_gpsl.m_status.Get();
        if (gap > updateBlock) {
            updateBlock = gap;
            longestAt = now;
            longestStatus = status;
        }
        if (foundAt < 0) {
            discoveryBlock = std::max(discoveryBlock, gap);
            if (status != "Connect the Velmar210." && !status.empty())
                foundAt = now;
        }
        completed = velmar::g_updateCounts.completed.load() > 0;
        if (completed || velmar::g_updateCounts.failed.load() > 0 || now > limitMs) {
            ended = true;
            QApplication::quit();
        }
    });
    ticker.start(1);
    last = clock.elapsed();  // the window's construction is not a block of the loop
    QApplication::exec();
    updater.reset();
    velmar::SetResourceModule(nullptr);

    std::printf("device found after %lld ms\n", static_cast<long long>(foundAt));
    std::printf("longest block while discovering: %lld ms\n",
                static_cast<long long>(discoveryBlock));
    std::printf("longest block during the update: %lld ms\n", static_cast<long long>(updateBlock));
    std::printf("  (ended %lld ms after the start, status \"%s\")\n",
                static_cast<long long>(longestAt), longestStatus.c_str());
    std::printf("update %s after %lld ms\n", completed ? "complete" : "not complete",
                static_cast<long long>(last));
    return ended && completed ? 0 : 1;
}

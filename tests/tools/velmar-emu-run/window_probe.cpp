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
#include <sys/resource.h>
#include <time.h>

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

namespace {

// CPU time of the calling thread: tells a loop kept busy by its own work from
// one that waited (a lock, the disk) or was not given a core.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Time the calling thread spent ready to run but without a core, from the
// scheduler's statistics (0 where the kernel keeps none).
double ThreadRunDelayMs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return 0;
    unsigned long long running = 0, waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? static_cast<double>(waiting) / 1e6 : 0;
}

// Page faults of the calling thread that had to read from the disk.
long ThreadMajorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_majflt;
}

}  // namespace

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
    // The same less the time the thread waited for a core: what the loop's own
    // work and its waits (locks, devices, the disk) took.
    double discoveryOwn = 0;
    double updateOwn = 0;
    qint64 foundAt = -1;
    qint64 longestAt = 0;  // when the longest block (less waits for a core) ended
    double lastCpu = 0;
    double longestCpu = 0;  // CPU time the loop's thread used during it
    double lastDelay = 0;
    double longestDelay = 0;  // time it waited for a core during it
    long lastFaults = 0;
    long longestFaults = 0;  // pages it waited for from the disk during it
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
        const double cpu = ThreadCpuMs();
        const double cpuInGap = cpu - lastCpu;
        lastCpu = cpu;
        const double delay = ThreadRunDelayMs();
        const double delayInGap = delay - lastDelay;
        lastDelay = delay;
        const double own = std::max(0.0, static_cast<double>(gap) - delayInGap);
        const long faults = ThreadMajorFaults();
        const long faultsInGap = faults - lastFaults;
        lastFaults = faults;
        // The first turn of the loop shows and paints the window for the first
        // time (fonts, banner): start-up, which the update does not wait for.
        if (!std::exchange(shown, true)) {
            std::printf("window shown after %lld ms\n", static_cast<long long>(now));
            return;
        }
        const std::string status = g_gpsl.m_status.Get();
        updateBlock = std::max(updateBlock, gap);
        if (own > updateOwn) {
            updateOwn = own;
            longestAt = now;
            longestStatus = status;
            longestCpu = cpuInGap;
            longestDelay = delayInGap;
            longestFaults = faultsInGap;
        }
        if (foundAt < 0) {
            discoveryBlock = std::max(discoveryBlock, gap);
            discoveryOwn = std::max(discoveryOwn, own);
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
    lastCpu = ThreadCpuMs();
    lastDelay = ThreadRunDelayMs();
    lastFaults = ThreadMajorFaults();
    QApplication::exec();
    updater.reset();
    velmar::SetResourceModule(nullptr);

    std::printf("device found after %lld ms\n", static_cast<long long>(foundAt));
    std::printf("longest block while discovering: %lld ms (%.1f ms without waits for a core)\n",
                static_cast<long long>(discoveryBlock), discoveryOwn);
    std::printf("longest block during the update: %lld ms (%.1f ms without waits for a core)\n",
                static_cast<long long>(updateBlock), updateOwn);
    std::printf(
        "  (ended %lld ms after the start, status \"%s\"; the thread ran %.1f ms of it and "
        "waited %.1f ms for a core; %ld pages read from the disk)\n",
        static_cast<long long>(longestAt), longestStatus.c_str(), longestCpu, longestDelay,
        longestFaults);
    std::printf("update %s after %lld ms\n", completed ? "complete" : "not complete",
                static_cast<long long>(last));
    return ended && completed ? 0 : 1;
}

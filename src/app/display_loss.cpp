#include "app/display_loss.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace velmar {
namespace {

// Every object the end uses lives at namespace scope: made before main(), it
// is destroyed only after the exit handler below has run.
DisplayLossEnd g_end;
std::atomic<std::chrono::milliseconds::rep> g_boundMs{kDisplayLossStopBound.count()};
std::chrono::milliseconds g_guardBound = kDisplayLossStopBound;
QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_ending{false};

std::mutex g_stopMutex;
std::condition_variable g_stopEnded;
bool g_stopDone = false;

[[noreturn]] void WaitForTheEnd() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string BoundText(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0)
        return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

[[noreturn]] void End(const std::string& text) {
    std::fprintf(stderr, "DFUpdate_corvane: %s\n", text.c_str());
    std::fflush(nullptr);
    // Nothing else runs: no static destructor meets threads that are still
    // running, and the kernel lets go of the instance lock.
    ::_exit(kDisplayLossExit);
}

[[noreturn]] void EndAfterDisplayLoss() {
    // A signal while the update stops ends the process at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    if (g_end.requestStop)
        g_end.requestStop();
    // The wait runs on a thread of its own, so that it can be given up: a
    // device that does not answer holds a request until its time-out.
    std::thread([] {
        if (g_end.waitForStop)
            g_end.waitForStop();
        std::lock_guard lock(g_stopMutex);
        g_stopDone = true;
        g_stopEnded.notify_all();
    }).detach();
    bool stopped = false;
    {
        std::unique_lock lock(g_stopMutex);
        stopped = g_stopEnded.wait_for(lock, g_guardBound, [] { return g_stopDone; });
    }
    if (stopped)
        End("the display is gone; the update was stopped");
    End("the display is gone; the update did not stop within " + BoundText(g_guardBound) + ": " +
        (g_end.abandon ? g_end.abandon() : std::string("its state is not known")));
}

void OnDisplayLoss() {
    if (!g_armed.load())
        return;
    if (!g_ending.exchange(true))
        EndAfterDisplayLoss();
    // Noticed once more, here on another thread, while the first one ends
    // the process: no one returns into the window system's own end.
    WaitForTheEnd();
}

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg &&
        IsDisplayLossMessage(message.toLocal8Bit().constData()))
        OnDisplayLoss();
}

// An exit() while the guard is armed that no warning announced. By now the
// static objects made after the guard (the device holds, the update log's
// state) may be gone, and the worker may be using them: the stop is asked for
// but not waited for, and only what needs none of those objects is done.
void AtExit() {
    if (!g_armed.load())
        return;
    if (g_ending.exchange(true))
        WaitForTheEnd();  // the end of a lost display is under way
    if (g_end.requestStop)
        g_end.requestStop();
    End("the window system ended the program; " +
        (g_end.abandon ? g_end.abandon() : std::string("the update's state is not known")));
}

}  // namespace

bool IsDisplayLossMessage(const char* message) {
    const std::string_view text(message);
    return text.starts_with("The X11 connection broke") ||
           text.starts_with("The Wayland connection broke") ||
           text.starts_with("The Wayland connection experienced a fatal error");
}

void SetDisplayLossStopBound(std::chrono::milliseconds bound) {
    g_boundMs.store(bound.count());
}

std::chrono::milliseconds DisplayLossStopBound() {
    return std::chrono::milliseconds(g_boundMs.load());
}

DisplayLossGuard::DisplayLossGuard(DisplayLossEnd end) {
    g_end = std::move(end);
    g_guardBound = DisplayLossStopBound();
    g_ending.store(false);
    {
        std::lock_guard lock(g_stopMutex);
        g_stopDone = false;
    }
    g_previousHandler = qInstallMessageHandler(WatchMessages);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(AtExit); });
    g_armed.store(true);
}

DisplayLossGuard::~DisplayLossGuard() {
    g_armed.store(false);
    // The end of a lost display uses what this scope holds (the window, the
    // worker): one that has begun is left alone until it ends the process, and
    // none begins from now on.
    if (g_ending.exchange(true))
        WaitForTheEnd();
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    g_end = {};
}

}  // namespace velmar

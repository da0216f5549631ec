#include "app/display_loss.h"

#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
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

// How long a thread of the window system waits for the window's thread to
// stop the update before it asks for the stop itself.
constexpr std::chrono::seconds kStopWait{5};

QPointer<QObject> g_window;
std::function<void()> g_stop;
std::function<void()> g_stopFromAnyThread;
QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_ending{false};

enum class StopState { NotRun, Running, Done };
std::mutex g_stopMutex;
std::condition_variable g_stopChanged;
StopState g_stopState = StopState::NotRun;

bool OnWindowThread() {
    return g_window && QThread::currentThread() == g_window->thread();
}

// On the window's thread: runs the stop unless it already ran or runs.
void RunStopOnce() {
    {
        std::lock_guard lock(g_stopMutex);
        if (g_stopState != StopState::NotRun)
            return;
        g_stopState = StopState::Running;
    }
    if (g_stop)
        g_stop();
    std::lock_guard lock(g_stopMutex);
    g_stopState = StopState::Done;
    g_stopChanged.notify_all();
}

[[noreturn]] void WaitForTheEnd() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void EndAfterDisplayLoss() {
    // A signal while the update stops ends the process at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    if (OnWindowThread()) {
        RunStopOnce();
    } else if (g_window) {
        QMetaObject::invokeMethod(g_window.data(), &RunStopOnce, Qt::QueuedConnection);
        std::unique_lock lock(g_stopMutex);
        const bool done =
            g_stopChanged.wait_for(lock, kStopWait, [] { return g_stopState == StopState::Done; });
        if (!done && g_stopState == StopState::NotRun && g_stopFromAnyThread) {
            g_stopState = StopState::Running;  // the window's thread keeps out now
            lock.unlock();
            g_stopFromAnyThread();
        }
    }
    std::fputs("DFUpdate_corvane: the display is gone; the update was stopped\n", stderr);
    std::fflush(nullptr);
    // Nothing else runs: no static destructor meets threads that are still
    // running, and the kernel lets go of the instance lock.
    ::_exit(kDisplayLostExit);
}

void OnDisplayLoss() {
    if (!g_armed.load())
        return;
    if (!g_ending.exchange(true))
        EndAfterDisplayLoss();
    // Noticed once more, here on another thread, while the first one ends
    // the process: the window's thread runs a stop still pending, and no one
    // returns into the window system's own end.
    if (OnWindowThread())
        RunStopOnce();
    WaitForTheEnd();
}

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg &&
        IsDisplayLossMessage(message.toLocal8Bit().constData()))
        OnDisplayLoss();
}

// X11's end comes through exit(); a loss that no warning announced is caught
// here, before any static object is destroyed.
void AtExit() {
    OnDisplayLoss();
}

}  // namespace

bool IsDisplayLossMessage(const char* message) {
    const std::string_view text(message);
    return text.starts_with("The X11 connection broke") ||
           text.starts_with("The Wayland connection broke") ||
           text.starts_with("The Wayland connection experienced a fatal error");
}

DisplayLossGuard::DisplayLossGuard(QObject& window, std::function<void()> stop,
                                   std::function<void()> stopFromAnyThread) {
    g_window = &window;
    g_stop = std::move(stop);
    g_stopFromAnyThread = std::move(stopFromAnyThread);
    g_ending.store(false);
    {
        std::lock_guard lock(g_stopMutex);
        g_stopState = StopState::NotRun;
    }
    g_previousHandler = qInstallMessageHandler(WatchMessages);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(AtExit); });
    g_armed.store(true);
}

DisplayLossGuard::~DisplayLossGuard() {
    g_armed.store(false);
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    g_stop = nullptr;
    g_stopFromAnyThread = nullptr;
    g_window = nullptr;
}

}  // namespace velmar

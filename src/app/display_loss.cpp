#include "app/display_loss.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace velmar {
namespace {

std::function<void()> g_stop;
QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_ending{false};

[[noreturn]] void EndAfterDisplayLoss() {
    // A signal while the update stops ends the process at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    std::fputs("DFUpdate_corvane: the display is gone; the update was stopped\n", stderr);
    if (g_stop)
        g_stop();
    std::fflush(nullptr);
    // Nothing else runs: no static destructor meets threads that are still
    // running, and the kernel lets go of the instance lock.
    ::_exit(kDisplayLostExit);
}

void OnDisplayLoss() {
    if (!g_armed.load() || g_ending.exchange(true))
        return;
    EndAfterDisplayLoss();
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

DisplayLossGuard::DisplayLossGuard(std::function<void()> stop) {
    g_stop = std::move(stop);
    g_ending.store(false);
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
}

}  // namespace velmar

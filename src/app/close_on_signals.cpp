/*
 * Turns a closing signal into an ordinary event of the window's thread. The handler writes a byte
 * to one end of a socket pair, the notifier wakes on the other, and OnSignal drains it and closes
 * the frame.
 */
#include "app/close_on_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <stdexcept>

#include "app/main_frame.h"

namespace velmar {
namespace {

constexpr std::array kClosingSignals = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the window's thread, [1] written by the handler. One pair for
// the process: there is one window.
int g_pipe[2] = {-1, -1};

void OnClosingSignal(int) {
    const char byte = 1;
    // A full pipe already holds a pending close.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

CloseOnSignals::CloseOnSignals(CMainFrame& frame) : frame_(frame) {
    // Non-blocking at both ends: the handler must not hang on a full buffer, and OnSignal's read
    // loop has to end once nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pipe) != 0)
        throw std::runtime_error("cannot set up the signal handling of the window");
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnSignal(); });
    struct sigaction action {};
    action.sa_handler = OnClosingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kClosingSignals)
        ::sigaction(signal, &action, nullptr);
}

CloseOnSignals::~CloseOnSignals() {
    // The default actions come back before the descriptors close, so a later signal cannot make
    // the handler write to a closed or reused number.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kClosingSignals)
        ::sigaction(signal, &action, nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CloseOnSignals::OnSignal() {
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    received_ = true;
    frame_.CloseWithoutAsking();
}

}  // namespace velmar

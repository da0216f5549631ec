/*
 * Lets a second start find the running window and raise it, over a line protocol on a local
 * socket. ReachRunningWindow sends "who" or "show", the latter with a token if the environment
 * holds a usable one, and WindowActivation answers "window " and its process id, after calling
 * BringToFront for "show". BringToFront picks between Qt's activation and the Wayland token, and
 * leaves the request to ActivateWhenExposed when the surface is not exposed yet.
 */
#include "app/window_activation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/wayland_activation.h"
#include "platform/environment.h"
#include "platform/unique_fd.h"
#include "platform/work_folder.h"

namespace velmar {
namespace {

constexpr int kAnswerMs = 2000;
constexpr int kRetryMs = 100;
// Half of it bounds the token, so that "show ", 2048 characters and the newline, 2054 bytes, fit
// in one request.
constexpr qsizetype kLongestRequest = 4096;

// One line from the socket within the time left; empty on time-out or EOF.
std::string ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char byte = 0;
    while (line.size() < kLongestRequest) {
        // Worked out anew for each byte, so an answer that trickles in cannot stretch the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return {};
        if (::read(fd, &byte, 1) != 1)
            return {};
        if (byte == '\n')
            return line;
        line += byte;
    }
    return {};
}

bool WriteAllBytes(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short write
        // goes round again with the rest.
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

constexpr char kTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// A token is passed on as one word of printable characters, or not at all.
std::string ActivationToken() {
    const std::optional<std::string> token = EnvironmentValue(kTokenVariable);
    if (!token)
        return {};
    // The server splits the request at spaces and ends it at the newline, so either inside a token
    // would break it. Bytes above 127 fail as well, whether char is signed or not.
    for (char c : *token)
        if (c <= ' ' || c > '~')
            return {};
    return token->substr(0, kLongestRequest / 2);
}

}  // namespace

std::string TakeStartupActivationToken() {
    std::string token = ActivationToken();
    ChangeEnvironment([] { qunsetenv(kTokenVariable); });
    return token;
}

namespace {

// Asks for the activation once the window is on the screen: a compositor
// activates only a surface that is mapped.
class ActivateWhenExposed : public QObject {
public:
    ActivateWhenExposed(QWindow& window, std::string token)
        : QObject(&window), window_(window), token_(std::move(token)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends an expose event when a window stops being exposed, hence the second look
        // at isExposed().
        if (watched == &window_ && event->type() == QEvent::Expose && window_.isExposed()) {
            window_.removeEventFilter(this);  // once, whatever exposes follow
            if (!ActivateOnWayland(window_, token_))
                window_.requestActivate();
            // Not deleted at once, since this call still runs inside the object.
            deleteLater();
        }
        // The window still has to handle the expose itself.
        return false;
    }

private:
    QWindow& window_;
    std::string token_;
};

}  // namespace

void BringToFront(QWidget& window, const std::string& token) {
    window.showNormal();
    window.raise();
    // Asked for after showNormal(), which creates the native window of a widget that had none.
    QWindow* handle = window.windowHandle();
    if (token.empty() || handle == nullptr || !RunsOnWayland()) {
        window.activateWindow();
        // Where the window system keeps a window without a token in the
        // background, it may still mark it as asking for attention.
        QApplication::alert(&window);
        return;
    }
    if (handle->isExposed()) {
        if (!ActivateOnWayland(*handle, token))
            window.activateWindow();
        return;
    }
    // Shown just now: activated when the compositor has it on the screen.
    new ActivateWhenExposed(*handle, token);  // owned by the window, ends itself
}

std::filesystem::path WindowSocketPath() {
    return PrivateRuntimeFolder() / kWindowSocketName;
}

std::optional<long> ReachRunningWindow(bool show) {
    const std::string path = WindowSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the null byte: with Linux's 108 bytes, the longest path is 107.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    // A window that took the lock a moment ago may not listen yet.
    bool connected = false;
    // Only "show" retries, every 100 ms, while the socket is missing or nobody listens on it. Time
    // spent here is taken from the same two seconds that ReadLine gets for the answer.
    while (!(connected =
                 ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) &&
           show && (errno == ENOENT || errno == ECONNREFUSED) &&
           std::chrono::steady_clock::now() < deadline)
        ::usleep(kRetryMs * 1000);
    std::optional<long> pid;
    if (connected) {
        std::string request = show ? "show" : "who";
        if (const std::string token = show ? ActivationToken() : std::string(); !token.empty())
            request += " " + token;
        if (WriteAllBytes(fd, request + "\n")) {
            const std::string answer = ReadLine(fd, deadline);
            constexpr std::string_view kWindow = "window ";
            if (answer.starts_with(kWindow)) {
                char* end = nullptr;
                const long value = std::strtol(answer.c_str() + kWindow.size(), &end, 10);
                // "window 4321" gives 4321; "window 4321x", "window " and "window 0" give nothing.
                if (end != nullptr && *end == '\0' && value > 0)
                    pid = value;
            }
        }
    }
    return pid;
}

WindowActivation::WindowActivation(QWidget& window, const std::filesystem::path& socket)
    : window_(window), server_(std::make_unique<QLocalServer>()) {
    const QString name = QString::fromStdString(socket.string());
    QLocalServer::removeServer(name);
    // Takes effect only for a later listen(), so it comes first.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        error_ =
            "cannot listen on " + socket.string() + ": " + server_->errorString().toStdString();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { OnConnection(); });
}

WindowActivation::~WindowActivation() {
    if (server_->isListening())
        server_->close();  // removes the socket file
}

bool WindowActivation::Listening() const {
    return server_->isListening();
}

void WindowActivation::OnConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client = QPointer(client)] {
            // readyRead may come with half a line: wait for more, unless over 4096 bytes have
            // piled up without a newline.
            if (client.isNull() || !client->canReadLine()) {
                if (client && client->bytesAvailable() > kLongestRequest)
                    client->abort();
                return;
            }
            const QByteArray line = client->readLine(kLongestRequest).trimmed();
            // An empty line still yields one empty word, so front() exists and the request is
            // refused below.
            const QList<QByteArray> words = line.split(' ');
            const QByteArray& command = words.front();
            if (command == "show") {
                // Wayland lets a window come to the front with the token its
                // starter got.
                BringToFront(window_, words.size() > 1 ? words[1].toStdString() : std::string());
            } else if (command != "who") {
                client->abort();
                return;
            }
            // The form ReachRunningWindow parses. disconnectFromServer() lets the pending bytes go
            // out first, where abort() would drop them.
            client->write("window " + QByteArray::number(static_cast<qint64>(::getpid())) + "\n");
            client->disconnectFromServer();
        });
    }
}

}  // namespace velmar

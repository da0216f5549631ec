#pragma once
// One window per user: the running window listens on a local socket in the
// private runtime folder, beside the instance lock. A second start of the
// window asks it to come to the front and then exits; a second console
// updater asks only who is running, to say so when it refuses.
#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QWidget;

namespace velmar {

// The socket's name beside the instance lock.
inline constexpr char kWindowSocketName[] = "velmar210-updater.window";

// The socket of the window that holds the instance lock.
std::filesystem::path WindowSocketPath();

// Asks the running window, if one answers within a second or two: to come to
// the front when `show` (handing on this start's activation token, if it got
// one). Returns the window's process id, or nothing when no window answered.
std::optional<long> ReachRunningWindow(bool show);

// Takes the Wayland activation token this process was started with out of
// the environment, before any thread exists: BringToFront hands it to the
// compositor for the first showing. Empty when there is none.
std::string TakeStartupActivationToken();

// Brings `window` to the front. A Wayland compositor lets it come forward with
// the activation token of the start that asked (empty: none), which is handed
// to the compositor directly, once the window is on the screen; the
// environment is never changed for it.
void BringToFront(QWidget& window, const std::string& token);

// The running window's side. Made while the instance lock is held, so a socket
// left at the name by an earlier window is stale and is replaced.
class WindowActivation : public QObject {
public:
    WindowActivation(QWidget& window, const std::filesystem::path& socket);
    ~WindowActivation() override;
    WindowActivation(const WindowActivation&) = delete;
    WindowActivation& operator=(const WindowActivation&) = delete;

    // False when the socket could not be made; the window runs all the same.
    bool Listening() const;
    const std::string& Error() const { return error_; }

private:
    void OnConnection();

    QWidget& window_;
    std::unique_ptr<QLocalServer> server_;
    std::string error_;
};

}  // namespace velmar

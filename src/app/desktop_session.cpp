#include "app/desktop_session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/work_folder.h"

namespace velmar {

namespace {

std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// Qt asks for the runtime folder and complains when the session has none: it
// gets the user's own fallback, where the lock and the working folder lie too.
void EnsureRuntimeFolder() {
    if (!Environment("XDG_RUNTIME_DIR").empty())
        return;
    try {
        const std::filesystem::path folder = PreparePrivateRuntimeFolder();
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    } catch (const std::runtime_error&) {
        // No folder of the user's own: Qt picks its own.
    }
}

// The platform Qt will load: QT_QPA_PLATFORM's first name (without options),
// else Wayland in a Wayland session, else X11 where a display is named.
std::string_view Platform() {
    std::string_view platform = Environment("QT_QPA_PLATFORM");
    platform = platform.substr(0, platform.find_first_of(";:"));
    if (!platform.empty())
        return platform;
    if (Environment("XDG_SESSION_TYPE") == "wayland" && !Environment("WAYLAND_DISPLAY").empty())
        return "wayland";
    if (!Environment("DISPLAY").empty())
        return "xcb";
    return platform;
}

// The compositor's socket: WAYLAND_DISPLAY (wayland-0 by default), a name in
// the runtime folder unless it is a path of its own.
std::string WaylandSocket() {
    std::string name(Environment("WAYLAND_DISPLAY"));
    if (name.empty())
        name = "wayland-0";
    if (name.front() == '/')
        return name;
    return std::string(Environment("XDG_RUNTIME_DIR")) + "/" + name;
}

bool CompositorAnswers(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.get() >= 0 &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool XServerAnswers(std::string_view display) {
    const std::string name(display);
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection in error
    return answers;
}

}  // namespace

std::optional<std::string> PrepareDesktopSession() {
    EnsureRuntimeFolder();
    const std::string_view platform = Platform();
    const char* const hint = kConsoleHint;
    if (platform.empty()) {
        if (!Environment("WAYLAND_DISPLAY").empty())
            return std::nullopt;
        return std::string("no display to open the window on (DISPLAY is not set)") + hint;
    }
    if (platform.starts_with("wayland")) {
        const std::string socket = WaylandSocket();
        if (!CompositorAnswers(socket))
            return "cannot open the Wayland display " + socket + ": no compositor answers there" +
                   hint;
        return std::nullopt;
    }
    if (platform != "xcb")
        return std::nullopt;  // offscreen, ...: Qt's own checks are clear
    const std::string_view display = Environment("DISPLAY");
    if (display.empty())
        return std::string("no display to open the window on (DISPLAY is not set)") + hint;
    if (!XServerAnswers(display))
        return "cannot open the display " + std::string(display) + ": no X server answers there" +
               hint;
    return std::nullopt;
}

}  // namespace velmar

/*
 * Swaps the status for a permission hint while a present DFU interface cannot be opened for lack
 * of access, and puts the earlier text back afterwards. ShowAccessHint acts only when the denied
 * state changes; in between, a call leaves the status alone. The saved text in g_replaced doubles
 * as the flag that the hint is showing, and ForgetAccessHint drops it so that no later call
 * restores an outdated status.
 */
#include "workflow/access_hint.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "devicelink/gpsl.h"
#include "platform/paths.h"
#include "platform/program_layout.h"
#include "platform/resource_module.h"
#include "platform/usb/device_watch.h"
#include "workflow/update_state.h"

namespace velmar {
namespace {

constexpr std::string_view kInstalledFallback =
    "No permission to open the Velmar210.\nUnplug it and plug it in again. Without\n"
    "a seat (ssh), join the group plugdev.\nRule: %s";
constexpr std::string_view kPortableFallback =
    "No permission to open the Velmar210.\nInstall the access rule, then plug\n"
    "the device in again:\nsudo install -m 644 -t /etc/udev/rules.d \\\n%s";

// A path as one shell word, quoted when it holds anything but plain characters.
std::string ShellWord(std::string_view path) {
    // An empty path counts as not plain: unquoted it would vanish from the command, so it becomes
    // ''.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
    if (plain)
        return std::string(path);
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again.
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool AccessDenied() {
    const auto present = PresentDfuInterfaces();
    return std::any_of(present.begin(), present.end(), [](const DfuInterfaceInfo& info) {
        return info.openFailure == UsbError::Access;
    });
}

// The status the hint replaced, while it is shown (timer thread only).
std::optional<std::string> g_replaced;

}  // namespace

std::string AccessHintText(bool installed, std::string_view rulePath) {
    std::string text(installed ? kInstalledFallback : kPortableFallback);
    LoadResourceString(installed ? kStringNoAccessInstalled : kStringNoAccessPortable, text);
    // Only the portable text holds a command to paste, so only there is the path quoted for the
    // shell.
    const std::string path = installed ? std::string(rulePath) : ShellWord(rulePath);
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

void ShowAccessHint(Window& view) {
    const bool denied = AccessDenied();
    if (denied && !g_replaced) {
        g_replaced = g_gpsl.m_status.Get();
        const ProgramLayout layout =
            LayoutFor(std::filesystem::path(ExecutablePath()).parent_path());
        g_gpsl.m_status.Set(AccessHintText(layout.installed, layout.udevRule.string()));
        view.Invalidate();
    } else if (!denied && g_replaced) {
        g_gpsl.m_status.Set(std::move(*g_replaced));
        // Moving the text out leaves the optional engaged; without the reset the hint would still
        // count as shown.
        g_replaced.reset();
        view.Invalidate();
    }
}

void ForgetAccessHint() {
    g_replaced.reset();
}

}  // namespace velmar

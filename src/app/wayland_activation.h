#pragma once
// Bringing a window forward under a Wayland compositor with an activation
// token, asked of the compositor directly (xdg-activation). The token never
// passes through the process environment: Qt would read it from there, and
// the environment must not change while the update's threads run.
#include <string_view>

class QWindow;

namespace velmar {

// Whether the application's windows are Wayland surfaces.
bool RunsOnWayland();

// Asks the compositor to activate `window` with `token`. False when the
// window does not run on Wayland, has no surface yet, or the compositor does
// not offer activation; nothing was asked then.
bool ActivateOnWayland(QWindow& window, std::string_view token);

}  // namespace velmar

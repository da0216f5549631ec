#pragma once
// The compositor's activation interface (xdg-activation), bound from its
// registry: for the window, and for tools that ask the compositor for a token.
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

namespace velmar {

// Binds the compositor's xdg_activation_v1 through `display`, its events on
// `queue` (null: the display's own queue), after one round trip. Null when
// the compositor offers none or the connection failed.
xdg_activation_v1* BindXdgActivation(wl_display* display, wl_event_queue* queue);

}  // namespace velmar

// Prints an activation token from the Wayland compositor that WAYLAND_DISPLAY
// names, as a launcher would get one for the program it starts. Exit 1 when
// the compositor offers no activation, 2 when it cannot be reached.
#include <wayland-client.h>

#include <cstdio>
#include <string>

#include "wayland/xdg_activation_global.h"

namespace {

void OnDone(void* data, xdg_activation_token_v1* /*token*/, const char* text) {
    *static_cast<std::string*>(data) = text;
}
constexpr xdg_activation_token_v1_listener kTokenListener{OnDone};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::perror("activation-token: cannot reach the compositor");
        return 2;
    }
    xdg_activation_v1* activation = velmar::BindXdgActivation(display, nullptr);
    if (activation == nullptr) {
        std::fputs("activation-token: the compositor offers no activation\n", stderr);
        wl_display_disconnect(display);
        return 1;
    }
    xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
    std::string token;
    xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
    xdg_activation_token_v1_commit(request);
    while (token.empty() && wl_display_dispatch(display) >= 0) {
    }
    xdg_activation_token_v1_destroy(request);
    xdg_activation_v1_destroy(activation);
    wl_display_disconnect(display);
    if (token.empty())
        return 2;
    std::printf("%s\n", token.c_str());
    return 0;
}

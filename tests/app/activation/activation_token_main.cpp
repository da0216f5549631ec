// Prints an activation token from the Wayland compositor that WAYLAND_DISPLAY
// names, as a launcher would get one for the program it starts. Exit 1 when
// the compositor offers no activation, 2 when it cannot be reached.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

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
    wl_registry* registry = wl_display_get_registry(display);
    xdg_activation_v1* activation = nullptr;
    wl_registry_add_listener(registry, &kRegistryListener, &activation);
    wl_display_roundtrip(display);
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
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (token.empty())
        return 2;
    std::printf("%s\n", token.c_str());
    return 0;
}

/*
 * Finds the activation interface among the compositor's globals and binds it at version 1.
 * BindXdgActivation opens a registry, through a display wrapper when the caller gives a queue, and
 * waits one round trip while OnGlobal stores the proxy in a variable of that call. The caller owns
 * the returned proxy.
 */
#include "wayland/xdg_activation_global.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace velmar {
namespace {

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Does nothing but must exist: libwayland aborts on an event whose listener entry is null.
void OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

struct WrapperDeleter {
    void operator()(wl_display* wrapper) const { wl_proxy_wrapper_destroy(wrapper); }
};
struct RegistryDeleter {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

}  // namespace

xdg_activation_v1* BindXdgActivation(wl_display* display, wl_event_queue* queue) {
    // On a queue of its own the registry's answers come to this call alone,
    // and none of the display's other events is dispatched on its stack.
    std::unique_ptr<wl_display, WrapperDeleter> wrapper;
    if (queue != nullptr) {
        wrapper.reset(static_cast<wl_display*>(wl_proxy_create_wrapper(display)));
        if (!wrapper)
            return nullptr;
        // Set before the registry is made, since a new proxy takes the queue of its parent:
        // wrapper, registry, then the bound interface.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue);
    }
    const std::unique_ptr<wl_registry, RegistryDeleter> registry(
        wl_display_get_registry(wrapper ? wrapper.get() : display));
    if (!registry)
        return nullptr;
    xdg_activation_v1* bound = nullptr;
    wl_registry_add_listener(registry.get(), &kRegistryListener, &bound);
    const int answered = queue != nullptr ? wl_display_roundtrip_queue(display, queue)
                                          : wl_display_roundtrip(display);
    // The proxy can be bound before the round trip fails, and would leak without this.
    if (answered < 0 && bound != nullptr) {
        xdg_activation_v1_destroy(bound);
        return nullptr;
    }
    return bound;
}

}  // namespace velmar

#include "app/wayland_activation.h"

#include <wayland-client.h>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <memory>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace velmar {
namespace {

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

struct QueueDeleter {
    void operator()(wl_event_queue* queue) const { wl_event_queue_destroy(queue); }
};
struct WrapperDeleter {
    void operator()(wl_display* wrapper) const { wl_proxy_wrapper_destroy(wrapper); }
};
struct RegistryDeleter {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct ActivationDeleter {
    void operator()(xdg_activation_v1* activation) const { xdg_activation_v1_destroy(activation); }
};

}  // namespace

bool RunsOnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool ActivateOnWayland(QWindow& window, std::string_view token) {
    if (token.empty() || !RunsOnWayland())
        return false;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr)
        return false;
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window));
    if (display == nullptr || surface == nullptr)
        return false;

    // A queue of our own: the registry's answers come to us alone, and none of
    // the toolkit's events is dispatched on this call's stack.
    const std::unique_ptr<wl_event_queue, QueueDeleter> queue(wl_display_create_queue(display));
    if (!queue)
        return false;
    const std::unique_ptr<wl_display, WrapperDeleter> wrapper(
        static_cast<wl_display*>(wl_proxy_create_wrapper(display)));
    if (!wrapper)
        return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
    const std::unique_ptr<wl_registry, RegistryDeleter> registry(
        wl_display_get_registry(wrapper.get()));
    if (!registry)
        return false;
    xdg_activation_v1* bound = nullptr;
    wl_registry_add_listener(registry.get(), &kRegistryListener, &bound);
    if (wl_display_roundtrip_queue(display, queue.get()) < 0 || bound == nullptr) {
        if (bound != nullptr)
            xdg_activation_v1_destroy(bound);
        return false;
    }
    const std::unique_ptr<xdg_activation_v1, ActivationDeleter> activation(bound);
    const std::string text(token);
    xdg_activation_v1_activate(activation.get(), text.c_str(), surface);
    wl_display_flush(display);
    return true;
}

}  // namespace velmar

/*
 * Hands an activation token to the compositor over Qt's own Wayland connection. ActivateOnWayland
 * gets the display and surface from Qt, binds the activation interface on a private queue and
 * sends one request, returning without waiting for a reply.
 */
#include "app/wayland_activation.h"

#include <wayland-client.h>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWindow>
#include <memory>
#include <string>

#include "wayland/xdg_activation_global.h"

namespace velmar {
namespace {

struct QueueDeleter {
    void operator()(wl_event_queue* queue) const { wl_event_queue_destroy(queue); }
};
struct ActivationDeleter {
    void operator()(xdg_activation_v1* activation) const { xdg_activation_v1_destroy(activation); }
};

}  // namespace

bool RunsOnWayland() {
    // A prefix, so that variants such as wayland-egl count too.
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

    // A queue of our own: none of the toolkit's events is dispatched here.
    const std::unique_ptr<wl_event_queue, QueueDeleter> queue(wl_display_create_queue(display));
    if (!queue)
        return false;
    // Declared after the queue and so destroyed before it: a queue must outlive its proxies.
    const std::unique_ptr<xdg_activation_v1, ActivationDeleter> activation(
        BindXdgActivation(display, queue.get()));
    if (!activation)
        return false;
    // The view need not end in a null byte, which c_str() supplies.
    const std::string text(token);
    xdg_activation_v1_activate(activation.get(), text.c_str(), surface);
    // libwayland only buffers the request until a flush.
    wl_display_flush(display);
    return true;
}

}  // namespace velmar

#include "screen_awake_parts.h"

#include <dlfcn.h>
#include <wayland-client-core.h>

#include <cstdint>

// libwayland-client is opened at run time, as GLFW opens it: the program
// links none of its symbols. The protocol headers' inline requests call
// these through the names below.
static struct {
    wl_proxy *(*marshalFlags)(wl_proxy *, uint32_t, const wl_interface *, uint32_t, uint32_t, ...);
    int (*addListener)(wl_proxy *, void (**)(void), void *);
    void (*destroy)(wl_proxy *);
    uint32_t (*getVersion)(wl_proxy *);
    void *(*createWrapper)(void *);
    void (*destroyWrapper)(void *);
    void (*setQueue)(wl_proxy *, wl_event_queue *);
    wl_event_queue *(*createQueue)(wl_display *);
    void (*destroyQueue)(wl_event_queue *);
    int (*roundtripQueue)(wl_display *, wl_event_queue *);
    int (*flush)(wl_display *);
    const wl_interface *registryInterface;
} wl;

#define wl_proxy_marshal_flags wl.marshalFlags
#define wl_proxy_get_version wl.getVersion

#include "idle-inhibit-unstable-v1-client-protocol.h"

#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

// The wl_display and wl_registry requests used here, by number.
constexpr uint32_t displayGetRegistry = 1;
constexpr uint32_t registryBind = 0;

// Owned by this unit: from inhibitWaylandIdle to releaseWaylandIdle, on
// GLFW's display connection with an event queue of its own, so nothing
// here dispatches GLFW's events.
static struct {
    wl_display *display;
    wl_event_queue *queue;
    zwp_idle_inhibit_manager_v1 *manager;
    zwp_idle_inhibitor_v1 *inhibitor;
} idle;

static bool openWaylandLibrary()
{
    void *library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    return library != nullptr && loadSymbol(library, "wl_proxy_marshal_flags", &wl.marshalFlags) &&
           loadSymbol(library, "wl_proxy_add_listener", &wl.addListener) &&
           loadSymbol(library, "wl_proxy_destroy", &wl.destroy) &&
           loadSymbol(library, "wl_proxy_get_version", &wl.getVersion) &&
           loadSymbol(library, "wl_proxy_create_wrapper", &wl.createWrapper) &&
           loadSymbol(library, "wl_proxy_wrapper_destroy", &wl.destroyWrapper) &&
           loadSymbol(library, "wl_proxy_set_queue", &wl.setQueue) &&
           loadSymbol(library, "wl_display_create_queue", &wl.createQueue) &&
           loadSymbol(library, "wl_event_queue_destroy", &wl.destroyQueue) &&
           loadSymbol(library, "wl_display_roundtrip_queue", &wl.roundtripQueue) &&
           loadSymbol(library, "wl_display_flush", &wl.flush) &&
           (wl.registryInterface =
                static_cast<const wl_interface *>(dlsym(library, "wl_registry_interface")));
}

static void announced(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (idle.manager == nullptr && std::string(interface) == zwp_idle_inhibit_manager_v1_interface.name) {
        idle.manager = reinterpret_cast<zwp_idle_inhibit_manager_v1 *>(wl.marshalFlags(
            reinterpret_cast<wl_proxy *>(registry), registryBind, &zwp_idle_inhibit_manager_v1_interface, 1,
            0, name, zwp_idle_inhibit_manager_v1_interface.name, 1u, nullptr));
    }
}

static void withdrawn(void *, wl_registry *, uint32_t) {}

static const wl_registry_listener registryListener = {announced, withdrawn};

void inhibitWaylandIdle(GLFWwindow *window)
{
    wl_display *display = glfwGetWaylandDisplay();
    wl_surface *surface = glfwGetWaylandWindow(window);
    if (display == nullptr || surface == nullptr || idle.display != nullptr || !openWaylandLibrary()) {
        return;
    }
    idle.display = display;
    idle.queue = wl.createQueue(display);
    auto *wrapper = static_cast<wl_proxy *>(wl.createWrapper(display));
    wl.setQueue(wrapper, idle.queue);
    auto *registry = wl.marshalFlags(wrapper, displayGetRegistry, wl.registryInterface,
                                     wl.getVersion(wrapper), 0, nullptr);
    wl.destroyWrapper(wrapper);
    wl.addListener(registry,
                   reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener *>(&registryListener)),
                   nullptr);
    // One round trip lists the globals; the compositor answers at once.
    wl.roundtripQueue(display, idle.queue);
    wl.destroy(registry);
    if (idle.manager != nullptr) {
        idle.inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(idle.manager, surface);
        wl.flush(display);
    }
}

void releaseWaylandIdle()
{
    if (idle.display == nullptr) {
        return;
    }
    if (idle.inhibitor != nullptr) {
        zwp_idle_inhibitor_v1_destroy(idle.inhibitor);
        idle.inhibitor = nullptr;
    }
    if (idle.manager != nullptr) {
        zwp_idle_inhibit_manager_v1_destroy(idle.manager);
        idle.manager = nullptr;
    }
    wl.flush(idle.display);
    wl.destroyQueue(idle.queue);
    idle = {};
}

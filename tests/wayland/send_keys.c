// A keyboard on a Wayland compositor's seat, kept there for as long as its
// standard input is open: each line read, of Linux input key codes (Escape
// 1, F11 87), is pressed and released key by key, as a keyboard would, and
// answered with "sent" once the compositor has taken them. GLFW reads a key
// by its code, so the codes sent are the real ones, under a standard keymap
// compiled by libxkbcommon (evdev rules, US layout). The keyboard stays, so
// a window opened later finds the seat with a keyboard from its start, and
// a key never reaches a client that has not yet bound one (a new keyboard's
// keymap reaches a slow client only when it next reads its events). Exits
// 0 at the end of its input, 1 after a message.
#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;

static void announce(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                     uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    }
}

static void withdraw(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {announce, withdraw};

// The keymap as text in an anonymous file, which the compositor maps.
static int keymapFile(uint32_t *size)
{
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    struct xkb_keymap *keymap = context == NULL ? NULL : xkb_keymap_new_from_names(context, &names, 0);
    char *text = keymap == NULL ? NULL : xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    int fd = -1;
    if (text != NULL) {
        *size = (uint32_t)strlen(text) + 1;
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, *size) != (ssize_t)*size) {
            close(fd);
            fd = -1;
        }
    }
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fd;
}

static uint32_t milliseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

static bool press(struct wl_display *display, struct zwp_virtual_keyboard_v1 *keyboard, uint32_t code)
{
    zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    if (wl_display_roundtrip(display) < 0) {
        return false;
    }
    usleep(50000);
    zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    return wl_display_roundtrip(display) >= 0;
}

int main(int argc, char **argv)
{
    (void)argv;
    if (argc != 1) {
        fputs("usage: send_keys, with lines of key codes on its input\n", stderr);
        return 1;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL) {
        fputs("send_keys: no Wayland compositor to connect to\n", stderr);
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (seat == NULL || manager == NULL) {
        fputs("send_keys: the compositor offers no seat or no virtual keyboards\n", stderr);
        return 1;
    }
    uint32_t size = 0;
    int fd = keymapFile(&size);
    if (fd < 0) {
        fputs("send_keys: cannot make the keymap\n", stderr);
        return 1;
    }
    struct zwp_virtual_keyboard_v1 *keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    bool taken = wl_display_roundtrip(display) >= 0;
    char line[256];
    while (taken && fgets(line, sizeof line, stdin) != NULL) {
        char *next = line;
        for (char *end = NULL;; next = end) {
            unsigned long code = strtoul(next, &end, 10);
            if (end == next || !(taken = press(display, keyboard, (uint32_t)code))) {
                break;
            }
        }
        if (taken) {
            puts("sent");
            fflush(stdout);
        }
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    close(fd);
    taken = taken && wl_display_roundtrip(display) >= 0;
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!taken) {
        fputs("send_keys: the compositor refused the keys\n", stderr);
        return 1;
    }
    return 0;
}

#include "screen_awake_parts.h"

#include <dlfcn.h>

// The X11 libraries are opened at run time, as GLFW opens them, so the
// program runs where they are missing (a Wayland-only system) and links
// none of them.
using XQueryExtensionFn = int (*)(void *, int *, int *);
using XQueryVersionFn = int (*)(void *, int *, int *);
using XSuspendFn = void (*)(void *, int);
using XGetScreenSaverFn = int (*)(void *, int *, int *, int *, int *);
using XSetScreenSaverFn = int (*)(void *, int, int, int, int);
using XFlushFn = int (*)(void *);

// Owned by this unit: set up by the first call that needs a library, kept
// until the process ends (GLFW holds libX11 open for as long anyway).
static struct {
    bool looked;
    XGetScreenSaverFn getScreenSaver;
    XSetScreenSaverFn setScreenSaver;
    XFlushFn flush;
    XSuspendFn suspend;
    // The display whose saver is suspended, or nullptr.
    void *suspended;
} x11;

static void openX11Libraries()
{
    if (x11.looked) {
        return;
    }
    x11.looked = true;
    void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr) {
        return;
    }
    if (!loadSymbol(xlib, "XGetScreenSaver", &x11.getScreenSaver) ||
        !loadSymbol(xlib, "XSetScreenSaver", &x11.setScreenSaver) ||
        !loadSymbol(xlib, "XFlush", &x11.flush)) {
        x11.flush = nullptr;
    }
}

void suspendX11Saver(void *display)
{
    openX11Libraries();
    void *xss = dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xss == nullptr || x11.flush == nullptr) {
        return;
    }
    XQueryExtensionFn queryExtension;
    XQueryVersionFn queryVersion;
    int event, error, major, minor;
    if (!loadSymbol(xss, "XScreenSaverQueryExtension", &queryExtension) ||
        !loadSymbol(xss, "XScreenSaverQueryVersion", &queryVersion) ||
        !loadSymbol(xss, "XScreenSaverSuspend", &x11.suspend) || !queryExtension(display, &event, &error) ||
        !queryVersion(display, &major, &minor)) {
        return;
    }
    // Suspend came with version 1.1. The server holds off both the saver
    // and DPMS while a client has it suspended, and lifts it by itself
    // when that client's connection closes, however the process ended.
    if (major > 1 || (major == 1 && minor >= 1)) {
        x11.suspend(display, 1);
        x11.flush(display);
        x11.suspended = display;
    }
}

void resumeX11Saver()
{
    if (x11.suspended != nullptr) {
        x11.suspend(x11.suspended, 0);
        x11.flush(x11.suspended);
        x11.suspended = nullptr;
    }
}

bool x11SaverSuspended()
{
    return x11.suspended != nullptr;
}

bool readX11Saver(void *display, SaverSettings *settings)
{
    openX11Libraries();
    if (x11.flush == nullptr) {
        return false;
    }
    x11.getScreenSaver(display, &settings->timeout, &settings->interval, &settings->preferBlanking,
                       &settings->allowExposures);
    return true;
}

void writeX11Saver(void *display, const SaverSettings &settings)
{
    x11.setScreenSaver(display, settings.timeout, settings.interval, settings.preferBlanking,
                       settings.allowExposures);
    x11.flush(display);
}

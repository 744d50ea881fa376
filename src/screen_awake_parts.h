#pragma once

#include <dlfcn.h>

#include <string>

// The parts of screen_awake, one per window system or service; each keeps
// its own state and does nothing where its library or service is missing.

struct GLFWwindow;

// X11, through GLFW's display connection (an Xlib Display *).
void suspendX11Saver(void *display);
void resumeX11Saver();
// Whether the saver is held off by suspendX11Saver; where it is not (no
// libXss, no extension), GLFW's zero timeout in full screen is all that
// keeps the screen on there.
bool x11SaverSuspended();

// The screen saver settings as XGetScreenSaver gives them.
struct SaverSettings {
    int timeout;
    int interval;
    int preferBlanking;
    int allowExposures;
};
// false where there is no X11 display or no libX11 to ask.
bool readX11Saver(void *display, SaverSettings *settings);
void writeX11Saver(void *display, const SaverSettings &settings);

// org.freedesktop.ScreenSaver on the session bus.
void inhibitOnSessionBus();
void uninhibitOnSessionBus();

// An idle inhibitor on the window's Wayland surface.
void inhibitWaylandIdle(GLFWwindow *window);
void releaseWaylandIdle();

// Where the session bus is: the session's own address when it names one,
// else a systemd user session's socket in the runtime directory when that
// exists; empty for no bus.
std::string sessionBusAddress(const char *address, const char *runtimeDir, bool runtimeBusExists);

// Points *fn at the library's function name; false where it has none.
template <typename Fn> bool loadSymbol(void *library, const char *name, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    return *fn != nullptr;
}

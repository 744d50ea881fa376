#include "screen_awake.h"

#include <GLFW/glfw3.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include "screen_awake_parts.h"
#endif

#ifdef _WIN32
void keepScreenAwake(GLFWwindow *)
{
    // Held for this thread until cleared or the process ends.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
}

void letScreenSleep()
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

void setWindowMonitorKeepingSaver(GLFWwindow *window, GLFWmonitor *monitor, int xpos, int ypos, int width,
                                  int height, int refreshRate)
{
    glfwSetWindowMonitor(window, monitor, xpos, ypos, width, height, refreshRate);
}
#else
// GLFW's display connection, or nullptr when the window is not on X11.
static Display *x11Display()
{
    return glfwGetPlatform() == GLFW_PLATFORM_X11 ? glfwGetX11Display() : nullptr;
}

// The owner's saver settings, read as a full-screen window is minimised:
// GLFW gives them back then, and zeroes the timeout again as the window
// comes back, just before this callback hears of it.
static struct {
    bool kept;
    SaverSettings settings;
} minimisedSaver;

static void keepSaverAcrossMinimising(GLFWwindow *window, int minimised)
{
    Display *display = x11Display();
    if (display == nullptr || !x11SaverSuspended() || glfwGetWindowMonitor(window) == nullptr) {
        return;
    }
    if (minimised) {
        minimisedSaver.kept = readX11Saver(display, &minimisedSaver.settings);
    } else if (minimisedSaver.kept) {
        writeX11Saver(display, minimisedSaver.settings);
        minimisedSaver.kept = false;
    }
}

void keepScreenAwake(GLFWwindow *window)
{
    if (Display *display = x11Display()) {
        suspendX11Saver(display);
        glfwSetWindowIconifyCallback(window, keepSaverAcrossMinimising);
    }
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        inhibitWaylandIdle(window);
    }
    inhibitOnSessionBus();
}

void letScreenSleep()
{
    uninhibitOnSessionBus();
    releaseWaylandIdle();
    resumeX11Saver();
}

void setWindowMonitorKeepingSaver(GLFWwindow *window, GLFWmonitor *monitor, int xpos, int ypos, int width,
                                  int height, int refreshRate)
{
    Display *display = x11Display();
    SaverSettings settings;
    bool kept = display != nullptr && x11SaverSuspended() && readX11Saver(display, &settings);
    glfwSetWindowMonitor(window, monitor, xpos, ypos, width, height, refreshRate);
    if (kept) {
        writeX11Saver(display, settings);
    }
}
#endif

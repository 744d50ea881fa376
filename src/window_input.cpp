#include "window_input.h"

#include "console_writer.h"
#include "app_state.h"
#include "music.h"
#include "screen_awake.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdio>

// Full screen and the way back, owned by ToggleFullScreen and
// returnToFullScreen for the life of the window. Whether the window is full
// screen is always asked of GLFW.
static struct {
    // Windowed geometry saved on the way into full screen, restored on the
    // way out. On Wayland the compositor alone places windows, so only the
    // size is kept.
    int windowedWidth = 0;
    int windowedHeight = 0;
    int windowedXPos = 0;
    int windowedYPos = 0;
    // The viewer's choice by F11, which outlives the monitor: GLFW drops a
    // full screen window to windowed itself when its monitor goes, and the
    // show goes back when one comes.
    bool wanted = false;
    // A monitor has been connected since returnToFullScreen last looked,
    // and when it is next to look regardless (glfwGetTime): where a second
    // monitor stays when the show's goes, it is the primary one at once and
    // no connection is ever reported.
    bool monitorArrived = false;
    double nextMonitorCheck = 0.0;
} fullScreen;

// Full screen is for watching on a party screen or a projector: no mouse
// arrow in the middle of the picture.
static void enterFullScreen(GLFWwindow *window, GLFWmonitor *monitor, const GLFWvidmode *mode)
{
    setWindowMonitorKeepingSaver(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
}

void framebuffer_size_callback(GLFWwindow *, int width, int height)
{
    glViewport(0, 0, width, height);
    // Without the uniform there may be no program current to take it.
    if (viewportSizeLoc != -1) {
        glUniform2f(viewportSizeLoc, static_cast<float>(width), static_cast<float>(height));
    }
}

void inputCallback(GLFWwindow *window, int key, int, int action, int)
{
    if (key == GLFW_KEY_ESCAPE) {
        closeMusic();
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    } else if (key == GLFW_KEY_F11 && action == GLFW_PRESS) {
        ToggleFullScreen(window);
    }
}

GLFWwindow *ToggleFullScreen(GLFWwindow *window)
{
    if (window == nullptr) {
        consolePrintf("GLFW window does not exist!\r\n");
        return nullptr;
    }
    // Out of full screen, also while its monitor is away and GLFW has put
    // the window in a window of the monitor's size: back to the viewer's.
    if (glfwGetWindowMonitor(window) != nullptr || fullScreen.wanted) {
        fullScreen.wanted = false;
        setWindowMonitorKeepingSaver(window, nullptr, fullScreen.windowedXPos, fullScreen.windowedYPos,
                                     fullScreen.windowedWidth, fullScreen.windowedHeight, GLFW_DONT_CARE);
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        return window;
    }
    GLFWmonitor *primary = glfwGetPrimaryMonitor();
    const GLFWvidmode *mode = primary == nullptr ? nullptr : glfwGetVideoMode(primary);
    // With no monitor or mode to go to (or take a refresh rate from), the
    // window stays as it is.
    if (mode == nullptr) {
        return window;
    }
    glfwGetWindowSize(window, &fullScreen.windowedWidth, &fullScreen.windowedHeight);
    if (glfwGetPlatform() != GLFW_PLATFORM_WAYLAND) {
        glfwGetWindowPos(window, &fullScreen.windowedXPos, &fullScreen.windowedYPos);
    }
    fullScreen.wanted = true;
    enterFullScreen(window, primary, mode);
    return window;
}

bool fullScreenReturnDue(bool wanted, bool isFullScreen, bool primaryPresent)
{
    return wanted && !isFullScreen && primaryPresent;
}

static void monitorCallback(GLFWmonitor *, int event)
{
    if (event == GLFW_CONNECTED) {
        fullScreen.monitorArrived = true;
    }
}

void watchMonitors()
{
    glfwSetMonitorCallback(monitorCallback);
}

void returnToFullScreen(GLFWwindow *window)
{
    // Nothing to ask the window system while the viewer's choice holds.
    bool isFullScreen = glfwGetWindowMonitor(window) != nullptr;
    if (!fullScreen.wanted || isFullScreen) {
        return;
    }
    double now = glfwGetTime();
    if (!fullScreen.monitorArrived && now < fullScreen.nextMonitorCheck) {
        return;
    }
    fullScreen.monitorArrived = false;
    fullScreen.nextMonitorCheck = now + 1.0;
    GLFWmonitor *primary = glfwGetPrimaryMonitor();
    const GLFWvidmode *mode = primary == nullptr ? nullptr : glfwGetVideoMode(primary);
    // The windowed geometry saved by F11 stays as it is: it is the viewer's.
    if (fullScreenReturnDue(fullScreen.wanted, isFullScreen, mode != nullptr)) {
        enterFullScreen(window, primary, mode);
    }
}

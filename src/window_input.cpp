#include "window_input.h"

#include "app_state.h"
#include "music.h"
#include "screen_awake.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdio>

// Windowed geometry saved on the way into full screen, restored on the way
// out. Whether the window is full screen is always asked of GLFW. On
// Wayland the compositor alone places windows, so only the size is kept.
static int windowedWidth = 0;
static int windowedHeight = 0;
static int windowedXPos = 0;
static int windowedYPos = 0;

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
        puts("GLFW window does not exist!\r");
        return nullptr;
    }
    GLFWmonitor *current = glfwGetWindowMonitor(window);
    GLFWmonitor *primary = glfwGetPrimaryMonitor();
    const GLFWvidmode *mode = primary == nullptr ? nullptr : glfwGetVideoMode(primary);
    // With no monitor or mode to go to (or take a refresh rate from), the
    // window stays as it is.
    if (mode == nullptr) {
        return window;
    }
    if (current == nullptr) {
        glfwGetWindowSize(window, &windowedWidth, &windowedHeight);
        if (glfwGetPlatform() != GLFW_PLATFORM_WAYLAND) {
            glfwGetWindowPos(window, &windowedXPos, &windowedYPos);
        }
        setWindowMonitorKeepingSaver(window, primary, 0, 0, mode->width, mode->height, mode->refreshRate);
        // Full screen is for watching on a party screen or a projector: no
        // mouse arrow in the middle of the picture.
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    } else {
        setWindowMonitorKeepingSaver(window, nullptr, windowedXPos, windowedYPos, windowedWidth,
                                     windowedHeight, mode->refreshRate);
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }
    return window;
}

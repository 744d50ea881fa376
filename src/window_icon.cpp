#include "window_icon.h"

#include <GLFW/glfw3.h>

void hintWindowAppId()
{
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, "kettlemoor");
}

#ifdef _WIN32
void setWindowIcon(GLFWwindow *) {}
#else
// The icon in several sizes, generated at build time (cmake/embed-icon.cmake).
extern const GLFWimage windowIconImages[];
extern const int windowIconCount;

void setWindowIcon(GLFWwindow *window)
{
    // Wayland has no way for a client to set its icon.
    if (glfwGetPlatform() != GLFW_PLATFORM_WAYLAND) {
        glfwSetWindowIcon(window, windowIconCount, windowIconImages);
    }
}
#endif

#include "gl_context.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

void hintGLContext()
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
}

int windowPlatform(const char *waylandDisplay, const char *display)
{
    bool wayland = waylandDisplay != nullptr && waylandDisplay[0] != '\0';
    bool x11 = display != nullptr && display[0] != '\0';
    // Left to itself, GLFW also tries a compositor's default socket when
    // WAYLAND_DISPLAY is unset, and a session that names only an X server
    // (ssh -X, Xvfb, an X desktop beside a Wayland login) would get a
    // window somewhere else.
    return x11 && !wayland ? GLFW_PLATFORM_X11 : GLFW_ANY_PLATFORM;
}

void hintWindowPlatform()
{
    int platform = windowPlatform(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
    // Asking whether GLFW_ANY_PLATFORM is supported is itself an error.
    if (platform != GLFW_ANY_PLATFORM && glfwPlatformSupported(platform)) {
        glfwInitHint(GLFW_PLATFORM, platform);
    }
}

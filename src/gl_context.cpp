#include "gl_context.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

void hintGLContext()
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
}

int windowPlatform(const char *waylandDisplay, const char *display, const char *runtimeDir)
{
    bool wayland = waylandDisplay != nullptr && waylandDisplay[0] != '\0';
    bool x11 = display != nullptr && display[0] != '\0';
    // Left to itself, GLFW also tries a compositor's default socket when
    // WAYLAND_DISPLAY is unset, and a session that names only an X server
    // (ssh -X, Xvfb, an X desktop beside a Wayland login) would get a
    // window somewhere else.
    if (x11 && !wayland) {
        return GLFW_PLATFORM_X11;
    }
    // A compositor's socket is a path of its own or a name in the runtime
    // directory. With neither to go by, the Wayland library gives up with a
    // line of its own on the error stream ("XDG_RUNTIME_DIR is invalid"), so
    // it is not asked at all.
    bool socketPath = wayland && waylandDisplay[0] == '/';
    bool socketDir = runtimeDir != nullptr && runtimeDir[0] == '/';
    return socketPath || socketDir ? GLFW_ANY_PLATFORM : GLFW_PLATFORM_X11;
}

void hintWindowPlatform()
{
    int platform = windowPlatform(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                                  std::getenv("XDG_RUNTIME_DIR"));
    // Asking whether GLFW_ANY_PLATFORM is supported is itself an error.
    if (platform != GLFW_ANY_PLATFORM && glfwPlatformSupported(platform)) {
        glfwInitHint(GLFW_PLATFORM, platform);
    }
}

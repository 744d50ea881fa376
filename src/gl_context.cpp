#include "gl_context.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

void hintGLContext()
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
}

// The context as hinted, and without robustness where that is refused.
static GLFWwindow *tryContext(int width, int height, const char *title, bool robust)
{
    glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, robust ? GLFW_LOSE_CONTEXT_ON_RESET : GLFW_NO_ROBUSTNESS);
    GLFWwindow *window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (window == nullptr && robust) {
        glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_NO_ROBUSTNESS);
        window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    }
    return window;
}

// The errors of the attempts so far, held until it is known whether any
// context was had.
static std::vector<std::pair<int, std::string>> refusals;

static void keepRefusal(int code, const char *description)
{
    refusals.emplace_back(code, description);
}

GLFWwindow *createContextWindow(int width, int height, const char *title, bool robust)
{
    refusals.clear();
    GLFWerrorfun report = glfwSetErrorCallback(keepRefusal);
    GLFWwindow *window = tryContext(width, height, title, robust);
    size_t desktopRefusals = refusals.size();
    if (window == nullptr) {
        hintGLESContext();
        window = tryContext(width, height, title, robust);
    }
    glfwSetErrorCallback(report);
    if (window == nullptr && report != nullptr) {
        for (size_t i = 0; i < desktopRefusals; i++) {
            report(refusals[i].first, refusals[i].second.c_str());
        }
    }
    refusals.clear();
    return window;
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

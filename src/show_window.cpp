#include "show_window.h"

#include "console_writer.h"
#include "gl_context.h"
#include "window_icon.h"
#include "window_input.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

GLFWwindow *openShowWindow(const char *title, int *width, int *height)
{
#ifdef _WIN32
    // GLFW loads XInput at init and frees it at terminate. Wine's XInput
    // runs a thread inside the DLL that can outlive the unload, and the
    // process then faults on its way out; one more reference keeps the DLL
    // (the one GLFW tries first) loaded until the process ends.
    LoadLibraryA("xinput1_4.dll");
#endif
    hintWindowPlatform();
    // A failed init shows up as a failed window creation.
    glfwInit();
    hintGLContext();
    hintWindowAppId();
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    // A context that can tell of a GPU reset, where the driver offers one.
    // GLFW leaves the request out where GLX or WGL lacks it, but hands it to
    // EGL regardless, and an EGL driver without robustness (softpipe under
    // Wayland, any Mesa driver for ES) then refuses the context, which is
    // why it is asked for once more without.
    GLFWwindow *window = createContextWindow(1920, 1080, title, true);
    if (window == nullptr) {
        consolePrintf("Failed to create GLFW window\r\n");
        glfwTerminate();
        return nullptr;
    }
    setWindowIcon(window);
    glfwMakeContextCurrent(window);
    // On Wayland a swap that waits for the display waits for the
    // compositor's word that the window was shown, which never comes while
    // it is not (another workspace, a screen switched off or unplugged):
    // the loop, and the music's refill and the once-a-second report with
    // it, would stop. paceFrame keeps the pace there instead. X11's and
    // Windows' swaps wait for the display but not for that, and stay so.
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        glfwSwapInterval(0);
    }
    if (!loadGLFunctions()) {
        consolePrintf("Failed to initialize GLAD\r\n");
        glfwTerminate();
        return nullptr;
    }
    // The window system may have given less than was asked for (a screen
    // too small, a title bar, display scaling), so the first viewport is
    // the framebuffer's own size.
    glfwGetFramebufferSize(window, width, height);
    glViewport(0, 0, *width, *height);
    glfwSetFramebufferSizeCallback(window, framebuffer_size_callback);
    return window;
}

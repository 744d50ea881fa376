#include "glfw_web.h"

#include <emscripten.h>

// The real calls, where the page's versions build on them.
#undef glfwSwapBuffers
#undef glfwGetFramebufferSize
#undef glfwGetWindowAttrib
#undef glfwSetInputMode

int glfwGetPlatform()
{
    return GLFW_PLATFORM_NULL;
}

int glfwPlatformSupported(int)
{
    return GLFW_FALSE;
}

void glfwInitHint(int, int) {}

void glfwWindowHintString(int, const char *) {}

// The page's icon (index.html) stands for the window's.
extern const GLFWimage windowIconImages[1] = {};
extern const int windowIconCount = 0;

// The screen's size in device pixels, at the page's refresh rate as far as
// anyone can tell (the browser does not say).
EM_JS(int, screenDevicePixels, (int vertical), {
    var ratio = window.devicePixelRatio || 1;
    return Math.round((vertical ? screen.height : screen.width) * ratio);
});

const GLFWvidmode *webVideoMode(GLFWmonitor *monitor)
{
    static GLFWvidmode mode;
    if (monitor == nullptr) {
        return nullptr;
    }
    mode = {screenDevicePixels(0), screenDevicePixels(1), 8, 8, 8, 60};
    return &mode;
}

// The canvas goes full screen only while the viewer's own key or click is
// being handled (the browser refuses it otherwise, with a line on the
// console), so the show's wish to go back, made between frames, is not
// acted on once the viewer has left full screen by the browser's own key:
// the show stays windowed, and the next F11 enters full screen whichever
// way the show thinks it is going.
EM_JS(void, setCanvasFullScreen, (int enter), {
    var page = Module.kettlemoorFullScreen;
    if (!page) {
        page = Module.kettlemoorFullScreen = {leftByBrowser : false, leaving : false};
        document.addEventListener(
            'fullscreenchange', function() {
                if (document.fullscreenElement) {
                    page.leftByBrowser = false;
                } else if (page.leaving) {
                    page.leaving = false;
                } else {
                    page.leftByBrowser = true;
                }
            });
    }
    var byViewer = !!window.event && window.event.isTrusted;
    if (document.fullscreenElement) {
        if (!enter) {
            page.leaving = true;
            document.exitFullscreen().catch(function() { page.leaving = false; });
        }
    } else if ((enter || page.leftByBrowser) && byViewer) {
        Module.canvas.requestFullscreen().catch(function(){});
    }
});

void webSetWindowMonitor(GLFWwindow *, GLFWmonitor *monitor, int, int, int, int, int)
{
    setCanvasFullScreen(monitor != nullptr);
}

EM_JS(int, canvasIsFullScreen, (), { return document.fullscreenElement ? 1 : 0; });

GLFWmonitor *webWindowMonitor(GLFWwindow *)
{
    return canvasIsFullScreen() ? glfwGetPrimaryMonitor() : nullptr;
}

int webWindowAttrib(GLFWwindow *window, int attrib)
{
    return attrib == GLFW_CLIENT_API ? GLFW_OPENGL_ES_API : glfwGetWindowAttrib(window, attrib);
}

// The drawing buffer is the canvas's laid-out size in device pixels; the
// emulation hears of a new size as of a resized window.
EM_JS(void, fitCanvas, (), {
    var canvas = Module.canvas;
    var ratio = window.devicePixelRatio || 1;
    var width = Math.round(canvas.clientWidth * ratio);
    var height = Math.round(canvas.clientHeight * ratio);
    if (width <= 0 || height <= 0 || (canvas.width == width && canvas.height == height)) {
        return;
    }
    canvas.width = width;
    canvas.height = height;
    if (GLFW.active) {
        GLFW.active.width = width;
        GLFW.active.height = height;
        GLFW.onWindowSizeChanged();
        GLFW.onFramebufferSizeChanged();
    }
});

EM_ASYNC_JS(void, waitForNextFrame, (),
            { await new Promise(function(shown) { requestAnimationFrame(shown); }); });

void webSwapBuffers(GLFWwindow *window)
{
    glfwSwapBuffers(window);
    waitForNextFrame();
    fitCanvas();
}

void webFramebufferSize(GLFWwindow *window, int *width, int *height)
{
    fitCanvas();
    glfwGetFramebufferSize(window, width, height);
}

EM_JS(void, showCursor, (int shown), { Module.canvas.style.cursor = shown ? "" : "none"; });

void webSetInputMode(GLFWwindow *window, int mode, int value)
{
    if (mode == GLFW_CURSOR && value == GLFW_CURSOR_HIDDEN) {
        showCursor(0);
    } else {
        if (mode == GLFW_CURSOR) {
            showCursor(1);
        }
        glfwSetInputMode(window, mode, value);
    }
}

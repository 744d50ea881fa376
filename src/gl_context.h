#pragma once

// Asks GLFW for the context that the program, the capture tool, the bench
// loop and the tests all draw with: OpenGL 3.3 core, the version the
// shaders and the generated loader are written for. Call after glfwInit and
// before glfwCreateWindow; other hints may follow.
void hintGLContext();

struct GLFWwindow;

// Whether the current context is OpenGL ES, which the program falls back to
// where the driver refuses 3.3 core (a Raspberry Pi's offers desktop GL only
// up to 3.1). Set by loadGLFunctions.
extern bool glesContext;

// Creates a window of the given size and title with its context, hinted as
// hintGLContext and the caller's own hints have it; where that context is
// refused, asks once more for OpenGL ES 3.0. With robust, the context is
// asked to tell of a GPU reset, and each is asked for once more without
// that where the driver refuses it. GLFW errors of the desktop attempts go
// to the error callback only when no context at all was had; those of the
// ES attempts are not reported. nullptr when neither was had.
GLFWwindow *createContextWindow(int width, int height, const char *title, bool robust);

// Hints an OpenGL ES 3.0 context in place of hintGLContext's.
void hintGLESContext();

// Loads the GL functions for the current context, desktop or ES, and sets
// glesContext; false when the loader fails.
bool loadGLFunctions();

// The GLFW platform to ask for, given the environment's WAYLAND_DISPLAY,
// DISPLAY and XDG_RUNTIME_DIR (nullptr when unset): X11 when only DISPLAY
// names a server, or when no compositor's socket could be found (no
// absolute WAYLAND_DISPLAY, no runtime directory); otherwise
// GLFW_ANY_PLATFORM, with which GLFW takes Wayland when a compositor
// answers and X11 after that.
int windowPlatform(const char *waylandDisplay, const char *display, const char *runtimeDir);

// Hints the platform windowPlatform picks for this process, where GLFW was
// built with it (not on Windows). Call before glfwInit.
void hintWindowPlatform();

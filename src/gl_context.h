#pragma once

// Asks GLFW for the context that the program, the capture tool, the bench
// loop and the tests all draw with: OpenGL 3.3 core, the version the
// shaders and the generated loader are written for. Call after glfwInit and
// before glfwCreateWindow; other hints may follow.
void hintGLContext();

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

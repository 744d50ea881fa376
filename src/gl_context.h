#pragma once

// Asks GLFW for the context that the program, the capture tool, the bench
// loop and the tests all draw with: OpenGL 3.3 core, the version the
// shaders and the generated loader are written for. Call after glfwInit and
// before glfwCreateWindow; other hints may follow.
void hintGLContext();

// The GLFW platform to ask for, given the environment's WAYLAND_DISPLAY and
// DISPLAY (nullptr when unset): X11 when only DISPLAY names a server;
// otherwise GLFW_ANY_PLATFORM, with which GLFW takes Wayland when a
// compositor answers and X11 after that.
int windowPlatform(const char *waylandDisplay, const char *display);

// Hints the platform windowPlatform picks for this process, where GLFW was
// built with it (not on Windows). Call before glfwInit.
void hintWindowPlatform();

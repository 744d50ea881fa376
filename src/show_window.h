#pragma once

struct GLFWwindow;

// Opens the window every program that shows the presentation on screen
// draws in: 1920x1080 (or what the window system grants) with the
// program's icon, its GL context current and loaded, the viewport at the
// framebuffer's size and framebuffer_size_callback keeping it there. The
// framebuffer's size goes to *width and *height. Returns nullptr after
// writing a message; GLFW may then still need glfwTerminate.
GLFWwindow *openShowWindow(const char *title, int *width, int *height);

#pragma once

struct GLFWwindow;

// GLFW framebuffer-size handler: keeps the viewport and the shader's
// viewportSize in step with the framebuffer.
void framebuffer_size_callback(GLFWwindow *window, int width, int height);

// GLFW key handler: Escape (any action) releases the music and asks the
// window to close; an F11 press toggles full screen.
void inputCallback(GLFWwindow *window, int key, int scancode, int action, int mods);

// Switches window between windowed and full screen on the primary monitor
// and returns it; nullptr, after a message, when window is nullptr.
GLFWwindow *ToggleFullScreen(GLFWwindow *window);

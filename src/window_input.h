#pragma once

struct GLFWwindow;

// GLFW framebuffer-size handler: keeps the viewport and the shader's
// viewportSize in step with the framebuffer.
void framebuffer_size_callback(GLFWwindow *window, int width, int height);

// GLFW key handler: Escape (any action) releases the music and asks the
// window to close; an F11 press toggles full screen.
void inputCallback(GLFWwindow *window, int key, int scancode, int action, int mods);

// Switches window between windowed and full screen on the primary monitor
// and returns it; nullptr, after a message, when window is nullptr. Out of
// full screen also when its monitor went away and the show is waiting for
// one to come back.
GLFWwindow *ToggleFullScreen(GLFWwindow *window);

// Whether to go back to full screen: the viewer chose it by F11, the window
// is not full screen (its monitor went away), and a primary monitor with a
// mode is there to go to.
bool fullScreenReturnDue(bool wanted, bool isFullScreen, bool primaryPresent);

// Has GLFW tell returnToFullScreen when a monitor is connected. Call after
// glfwInit.
void watchMonitors();

// Puts window back in full screen on the primary monitor when
// fullScreenReturnDue says so; looks at once after a monitor is connected,
// and once a second for one that was there all along. Call once a frame, after
// the events are polled.
void returnToFullScreen(GLFWwindow *window);

#pragma once

struct GLFWwindow;
struct GLFWmonitor;

// Keeps the screen from blanking while window shows the presentation,
// windowed or full screen: the X screen saver and DPMS held off, the
// desktop's idle timer inhibited on the session bus, a Wayland idle
// inhibitor on the window's surface, and on Windows the display kept on.
// Called once, after the window opens; on X11 it takes the window's
// iconify callback, to keep the saver's timeout across minimising. Each
// part that the session lacks (no extension, no bus, no compositor
// support, a library not installed) is skipped without a word. Every hold is one the system drops when the
// process dies, so a crash leaves nothing behind.
void keepScreenAwake(GLFWwindow *window);

// Gives back what keepScreenAwake took. Called on every way out, before
// glfwTerminate, which closes the display connection it uses. Safe to call
// when keepScreenAwake was not, and more than once.
void letScreenSleep();

// glfwSetWindowMonitor, with the X server's screen saver settings kept as
// their owner set them: GLFW's switch to full screen sets the timeout to 0
// and puts it back only on a clean exit, so a killed program would leave
// it at 0 for good. Where the saver could not be suspended, GLFW's zero
// stands: it is then the only thing keeping a full-screen show on.
void setWindowMonitorKeepingSaver(GLFWwindow *window, GLFWmonitor *monitor, int xpos, int ypos, int width,
                                  int height, int refreshRate);

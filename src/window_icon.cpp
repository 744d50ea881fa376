#include "window_icon.h"

#include <GLFW/glfw3.h>

#ifdef _WIN32
void setWindowIcon(GLFWwindow *) {}
#else
// The icon in several sizes, generated at build time (cmake/embed-icon.cmake).
extern const GLFWimage windowIconImages[];
extern const int windowIconCount;

void setWindowIcon(GLFWwindow *window)
{
    glfwSetWindowIcon(window, windowIconCount, windowIconImages);
}
#endif

#include "gl_context.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

bool glesContext = false;

void hintGLESContext()
{
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
}

bool loadGLFunctions()
{
    GLFWwindow *window = glfwGetCurrentContext();
    glesContext = window != nullptr && glfwGetWindowAttrib(window, GLFW_CLIENT_API) == GLFW_OPENGL_ES_API;
    // One set of function pointers serves both; each loader fills what its
    // API has, and leaves the desktop-only ones (glPolygonMode) null under
    // ES.
    return (glesContext ? gladLoadGLES2(glfwGetProcAddress) : gladLoadGL(glfwGetProcAddress)) != 0;
}

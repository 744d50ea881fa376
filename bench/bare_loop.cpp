// The benchmarks' reference: kettlemoor's window, quad, uniforms and frame
// draw, with no audio and no reports (only the two start-up lines). It runs
// for the number of seconds given on the command line (10 by default) or
// until closed.
#include "app_state.h"
#include "gl_context.h"
#include "quad.h"
#include "shader_loader.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    hintWindowPlatform();
    glfwInit();
    hintGLContext();
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    GLFWwindow *window = createContextWindow(1920, 1080, "Kettlemoor bare loop", false);
    if (window == nullptr) {
        return 1;
    }
    glfwMakeContextCurrent(window);
    if (!loadGLFunctions()) {
        return 1;
    }
    glViewport(0, 0, 1920, 1080);
    shaderID = loadShader(vertexShaderSource, fragmentShaderSource);
    setupShaderInputs(1920, 1080);
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);
    while (!glfwWindowShouldClose(window) && glfwGetTime() < seconds) {
        drawFrame(VAO);
        glfwSwapBuffers(window);
        glfwPollEvents();
    }
    glfwTerminate();
    return 0;
}

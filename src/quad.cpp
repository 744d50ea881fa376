#include "quad.h"

#include "console_writer.h"
#include "app_state.h"
#include "gl_context.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdio>

// Two triangles spanning clip space, so the fragment shader sees every pixel.
static const float vertices[] = {
    1.0f,  1.0f,  0.0f, // top right
    1.0f,  -1.0f, 0.0f, // bottom right
    -1.0f, -1.0f, 0.0f, // bottom left
    -1.0f, 1.0f,  0.0f, // top left
};
static const unsigned indices[] = {0, 1, 3, 1, 2, 3};

// Whether shaderID links. Using a program that does not is an error, and
// drawing with none leaves the result undefined, so without one the frame
// is only cleared.
static bool programLinked = false;

bool setupShaderInputs(int width, int height)
{
    GLint linked = GL_FALSE;
    if (shaderID > 0) {
        glGetProgramiv(shaderID, GL_LINK_STATUS, &linked);
    }
    programLinked = linked == GL_TRUE;
    viewportSizeLoc = -1;
    timeLoc = -1;
    viewportOriginLoc = -1;
    if (programLinked) {
        glUseProgram(shaderID);
        viewportSizeLoc = glGetUniformLocation(shaderID, "viewportSize");
        timeLoc = glGetUniformLocation(shaderID, "time");
        viewportOriginLoc = glGetUniformLocation(shaderID, "viewportOrigin");
    }
    consolePrintf("viewportSizeLoc:%d\r\n", viewportSizeLoc);
    consolePrintf("shaderID:%d\r\n", shaderID);
    if (viewportSizeLoc != -1) {
        glUniform2f(viewportSizeLoc, static_cast<float>(width), static_cast<float>(height));
    }
    return programLinked;
}

void setupQuad(unsigned *VAO, unsigned *VBO, unsigned *EBO)
{
    glGenVertexArrays(1, VAO);
    glGenBuffers(1, VBO);
    glGenBuffers(1, EBO);
    glBindVertexArray(*VAO);
    glBindBuffer(GL_ARRAY_BUFFER, *VBO);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, *EBO);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    // ES has no polygon modes, only filled triangles.
    if (!glesContext) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
}

void drawFrameAt(unsigned VAO, float t)
{
    glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!programLinked) {
        return;
    }
    glUseProgram(shaderID);
    glBindVertexArray(VAO);
    // The slow component is formed in double so it matches 0.05 * t exactly
    // as rounded once, not twice.
    float timeValues[4] = {static_cast<float>(0.05 * t), t, t + t, 3.0f * t};
    glUniform4fv(timeLoc, 1, timeValues);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}

float drawFrame(unsigned VAO)
{
    float t = static_cast<float>(glfwGetTime());
    drawFrameAt(VAO, t);
    return t;
}

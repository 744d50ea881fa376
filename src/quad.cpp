#include "quad.h"

#include "app_state.h"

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

void setupShaderInputs()
{
    glUseProgram(shaderID);
    viewportSizeLoc = glGetUniformLocation(shaderID, "viewportSize");
    timeLoc = glGetUniformLocation(shaderID, "time");
    printf("viewportSizeLoc:%d\r\n", viewportSizeLoc);
    printf("shaderID:%d\r\n", shaderID);
    glUniform2f(viewportSizeLoc, 1920.0f, 1080.0f);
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
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

float drawFrame(unsigned VAO)
{
    glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(shaderID);
    glBindVertexArray(VAO);
    float t = static_cast<float>(glfwGetTime());
    // The slow component is formed in double so it matches 0.05 * t exactly
    // as rounded once, not twice.
    float timeValues[4] = {static_cast<float>(0.05 * t), t, t + t, 3.0f * t};
    glUniform4fv(timeLoc, 1, timeValues);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    return t;
}

#include "quad.h"

#include "console_writer.h"
#include "app_state.h"
#include "gl_context.h"
#include "music_clock.h"
#include "music_spectrum.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <cstdint>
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

// The music texture's name (0 until a shader first asks for it) and the
// texels sent each frame, kept here so a frame allocates nothing.
static unsigned spectrumTexture = 0;
static uint8_t spectrumTexels[2 * spectrumWidth];

// Creates the music texture on its unit at its first use and leaves it bound
// there for good; the unit is left active only while the texture is made.
static void setupSpectrumTexture()
{
    if (spectrumTexture != 0) {
        return;
    }
    spectrumAt(-1.0, spectrumTexels);
    glActiveTexture(GL_TEXTURE0 + musicSpectrumUnit);
    glGenTextures(1, &spectrumTexture);
    glBindTexture(GL_TEXTURE_2D, spectrumTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, spectrumWidth, 2, 0, GL_RED, GL_UNSIGNED_BYTE, spectrumTexels);
    glActiveTexture(GL_TEXTURE0);
}

// The location of musicSpectrum when shaderID declares it as a sampler2D and
// uses it, else -1: the music's texture means nothing to a uniform of
// another type, and setting one would change its value or fail.
static int32_t musicSpectrumLocation()
{
    const char *name = "musicSpectrum";
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(shaderID, 1, &name, &index);
    if (index == GL_INVALID_INDEX) {
        return -1;
    }
    GLint type = 0;
    glGetActiveUniformsiv(shaderID, 1, &index, GL_UNIFORM_TYPE, &type);
    return type == GL_SAMPLER_2D ? glGetUniformLocation(shaderID, name) : -1;
}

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
    musicSpectrumLoc = -1;
    if (programLinked) {
        glUseProgram(shaderID);
        viewportSizeLoc = glGetUniformLocation(shaderID, "viewportSize");
        timeLoc = glGetUniformLocation(shaderID, "time");
        viewportOriginLoc = glGetUniformLocation(shaderID, "viewportOrigin");
        musicSpectrumLoc = musicSpectrumLocation();
    }
    spectrumWant(musicSpectrumLoc != -1);
    if (musicSpectrumLoc != -1) {
        setupSpectrumTexture();
        glUniform1i(musicSpectrumLoc, musicSpectrumUnit);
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
    if (musicSpectrumLoc != -1) {
        // From the t the shader sees, so every program drawing the same t
        // sends the same texels.
        spectrumAt(static_cast<double>(t) - musicEntrySeconds, spectrumTexels);
        glActiveTexture(GL_TEXTURE0 + musicSpectrumUnit);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, spectrumWidth, 2, GL_RED, GL_UNSIGNED_BYTE, spectrumTexels);
        glActiveTexture(GL_TEXTURE0);
    }
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}

float drawFrame(unsigned VAO)
{
    float t = static_cast<float>(glfwGetTime());
    drawFrameAt(VAO, t);
    return t;
}

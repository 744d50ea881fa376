#pragma once

// Looks up viewportSizeLoc, timeLoc, viewportOriginLoc and musicSpectrumLoc
// in shaderID (the last bound to musicSpectrumUnit), writes them to the
// console and, when shaderID is a linked program, makes it current and sets
// viewportSize to the framebuffer's size in pixels. Returns whether it is.
bool setupShaderInputs(int width, int height);

// Creates the full-screen quad's vertex array and buffers. The vertex array
// is left bound.
void setupQuad(unsigned *VAO, unsigned *VBO, unsigned *EBO);

// Clears the frame and draws the quad in VAO, feeding the shader the time t
// in seconds, and the music's texture for t when the shader reads it.
// Without a linked program the frame is the clear colour alone.
void drawFrameAt(unsigned VAO, float t);

// drawFrameAt with the time since glfwInit; returns that time sample.
float drawFrame(unsigned VAO);

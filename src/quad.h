#pragma once

// Makes shaderID current, looks up viewportSizeLoc and timeLoc, writes them
// to the console and sets viewportSize to the initial 1920 x 1080.
void setupShaderInputs();

// Creates the full-screen quad's vertex array and buffers. The vertex array
// is left bound.
void setupQuad(unsigned *VAO, unsigned *VBO, unsigned *EBO);

// Clears and draws one frame with the quad in VAO, feeding the shader the
// current time. Returns the time sample, seconds since glfwInit.
float drawFrame(unsigned VAO);

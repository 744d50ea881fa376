#pragma once

// Asks GLFW for the context that the program, the capture tool, the bench
// loop and the tests all draw with: OpenGL 3.3 core, the version the
// shaders and the generated loader are written for. Call after glfwInit and
// before glfwCreateWindow; other hints may follow.
void hintGLContext();

#pragma once

struct GLFWwindow;

// Gives window the program's icon where the window system does not find it
// by itself: on Linux from the pixels built into the executable (made from
// packaging/icon.png); on Windows GLFW takes the executable's icon resource.
void setWindowIcon(GLFWwindow *window);

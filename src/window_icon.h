#pragma once

struct GLFWwindow;

// Names the program to the window system for the window made next: on
// Wayland the app id, by which the desktop finds packaging/kettlemoor.desktop
// and its icon. Call after glfwInit and before glfwCreateWindow.
void hintWindowAppId();

// Gives window the program's icon where the window system does not find it
// by itself: on X11 from the pixels built into the executable (made from
// packaging/icon.png). On Windows GLFW takes the executable's icon
// resource; on Wayland the desktop takes the icon its entry names.
void setWindowIcon(GLFWwindow *window);

#pragma once

// The browser's GLFW is the compiler's emulation of GLFW 3.2 in JavaScript.
// This header, included ahead of every unit of the browser build
// (web/CMakeLists.txt), gives the units the GLFW 3.4 calls it lacks and
// puts the page's own versions in place of the calls it gets wrong, so the
// units themselves are the desktop's. The GL loader's header brings the GL
// declarations, as on the desktop.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW 3.4's names for its platforms; the browser is none of them.
#define GLFW_PLATFORM 0x00050003
#define GLFW_ANY_PLATFORM 0x00060000
#define GLFW_PLATFORM_WIN32 0x00060001
#define GLFW_PLATFORM_COCOA 0x00060002
#define GLFW_PLATFORM_WAYLAND 0x00060003
#define GLFW_PLATFORM_X11 0x00060004
#define GLFW_PLATFORM_NULL 0x00060005
#define GLFW_WAYLAND_APP_ID 0x00026001

// Missing from 3.2: the platform is always GLFW_PLATFORM_NULL, none is
// supported to be asked for, and the hints that choose one are ignored.
int glfwGetPlatform();
int glfwPlatformSupported(int platform);
void glfwInitHint(int hint, int value);
void glfwWindowHintString(int hint, const char *value);

// Wrong in the emulation. Its video mode is null, so F11 would do nothing:
// here it is the screen's, in device pixels. Its full screen switch throws
// and its monitor query never tells of full screen: here both are the
// page's Fullscreen API on the canvas. Its client API is the desktop's,
// though WebGL is OpenGL ES. Its swap returns at once, and a loop that
// never yields would never let the browser draw: here the swap fits the
// canvas to the page at the screen's pixel density and waits for the
// browser's next frame, as the desktop's waits for the display. The
// framebuffer's size is asked after that fitting, so the first viewport is
// the page's too. Its hidden cursor is not there, and says so on the
// console: here it is the canvas's CSS cursor.
const GLFWvidmode *webVideoMode(GLFWmonitor *monitor);
void webSetWindowMonitor(GLFWwindow *window, GLFWmonitor *monitor, int xpos, int ypos, int width, int height,
                         int refreshRate);
GLFWmonitor *webWindowMonitor(GLFWwindow *window);
int webWindowAttrib(GLFWwindow *window, int attrib);
void webSwapBuffers(GLFWwindow *window);
void webFramebufferSize(GLFWwindow *window, int *width, int *height);
void webSetInputMode(GLFWwindow *window, int mode, int value);
#define glfwGetVideoMode webVideoMode
#define glfwSetWindowMonitor webSetWindowMonitor
#define glfwGetWindowMonitor webWindowMonitor
#define glfwGetWindowAttrib webWindowAttrib
#define glfwSwapBuffers webSwapBuffers
#define glfwGetFramebufferSize webFramebufferSize
#define glfwSetInputMode webSetInputMode

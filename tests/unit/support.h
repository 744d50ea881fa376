#pragma once

#include <string>

struct GLFWwindow;

// Opens a visible GL 3.3 core window of the given size on the test display,
// makes its context current and loads GL. Fails the calling test (and
// returns nullptr) when no context can be had.
GLFWwindow *openTestWindow(int width, int height);
void closeTestWindow(GLFWwindow *window);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test process exits.
std::string makeTempDir();
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

#include "support.h"

#include "gl_context.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

GLFWwindow *openTestWindow(int width, int height)
{
    hintWindowPlatform();
    EXPECT_TRUE(glfwInit()) << "no display? run under Xvfb";
    hintGLContext();
    GLFWwindow *window = createContextWindow(width, height, "test", false);
    EXPECT_NE(window, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    EXPECT_TRUE(loadGLFunctions());
    return window;
}

void closeTestWindow(GLFWwindow *window)
{
    if (window != nullptr) {
        glfwDestroyWindow(window);
    }
    glfwTerminate();
}

// Each test runs in its own process, so its directories go when it exits.
static std::vector<std::string> tempDirs;

static void removeTempDirs()
{
    for (const std::string &dir : tempDirs) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

std::string makeTempDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kettlemoor-XXXXXX";
    char *dir = mkdtemp(pattern.data());
    EXPECT_NE(dir, nullptr);
    if (dir != nullptr) {
        if (tempDirs.empty()) {
            atexit(removeTempDirs);
        }
        tempDirs.push_back(pattern);
    }
    return pattern;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

#include "app_state.h"
#include "shader_loader.h"
#include "window_input.h"
#include "support.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class WindowInput : public testing::Test
{
  protected:
    void SetUp() override
    {
        window = openTestWindow(320, 200);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { closeTestWindow(window); }

    GLFWwindow *window = nullptr;
};

TEST_F(WindowInput, ToggleWithoutWindowSaysSo)
{
    CaptureStdout();
    EXPECT_EQ(ToggleFullScreen(nullptr), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "GLFW window does not exist!\r\n");
}

TEST_F(WindowInput, ResizeReachesViewportAndUniform)
{
    std::string dir = makeTempDir();
    writeFile(dir + "/v", "#version 330 core\nlayout(location = 0) in vec3 p;\n"
                          "void main() { gl_Position = vec4(p, 1.0); }\n");
    writeFile(dir + "/f", "#version 330 core\nuniform vec2 viewportSize;\nout vec4 c;\n"
                          "void main() { c = vec4(viewportSize, 0.0, 1.0); }\n");
    int32_t program = loadShader((dir + "/v").c_str(), (dir + "/f").c_str());
    ASSERT_GT(program, 0);
    glUseProgram(program);
    viewportSizeLoc = glGetUniformLocation(program, "viewportSize");
    ASSERT_GE(viewportSizeLoc, 0);

    for (auto [width, height] : {std::pair{800, 600}, std::pair{0, 0}}) {
        framebuffer_size_callback(window, width, height);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], width);
        EXPECT_EQ(viewport[3], height);
        float size[2];
        glGetUniformfv(program, viewportSizeLoc, size);
        EXPECT_EQ(size[0], static_cast<float>(width));
        EXPECT_EQ(size[1], static_cast<float>(height));
    }
}

TEST_F(WindowInput, EscapeOnAnyActionAsksToClose)
{
    for (int action : {GLFW_RELEASE, GLFW_REPEAT, GLFW_PRESS}) {
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        inputCallback(window, GLFW_KEY_ESCAPE, 0, action, 0);
        EXPECT_TRUE(glfwWindowShouldClose(window)) << "action " << action;
    }
}

TEST_F(WindowInput, OnlyAnF11PressToggles)
{
    inputCallback(window, GLFW_KEY_F11, 0, GLFW_REPEAT, 0);
    inputCallback(window, GLFW_KEY_F11, 0, GLFW_RELEASE, 0);
    inputCallback(window, GLFW_KEY_F, 0, GLFW_PRESS, 0);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
    EXPECT_FALSE(glfwWindowShouldClose(window));

    inputCallback(window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    EXPECT_EQ(glfwGetWindowMonitor(window), glfwGetPrimaryMonitor());
    inputCallback(window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
}

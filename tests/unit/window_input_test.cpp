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

TEST(FullScreenReturn, OnlyAWantedFullScreenWithAMonitorToGoTo)
{
    struct Case {
        bool wanted, fullScreen, primaryPresent, due;
    };
    const Case cases[] = {
        {true, false, true, true},    // the monitor came back
        {true, false, false, false},  // still away: keep waiting, windowed
        {true, true, true, false},    // already there
        {true, true, false, false},   // full screen as GLFW reports it, whatever the list says
        {false, false, true, false},  // the viewer left full screen
        {false, false, false, false}, //
        {false, true, true, false},   // full screen not by F11: not for this to change
        {false, true, false, false},  //
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fullScreenReturnDue(c.wanted, c.fullScreen, c.primaryPresent), c.due)
            << c.wanted << c.fullScreen << c.primaryPresent;
    }
}

// GLFW takes a full screen window out of full screen itself when its
// monitor is disconnected, at the size it had; the same call stands in for
// the disconnection here.
static void dropAsGlfwDoesOnDisconnect(GLFWwindow *window)
{
    int width, height;
    glfwGetWindowSize(window, &width, &height);
    glfwSetWindowMonitor(window, nullptr, 0, 0, width, height, 0);
}

static std::pair<int, int> windowSize(GLFWwindow *window)
{
    std::pair<int, int> size;
    glfwGetWindowSize(window, &size.first, &size.second);
    return size;
}

TEST_F(WindowInput, FullScreenComesBackAndF11StillReturnsToTheViewersWindow)
{
    returnToFullScreen(window);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr) << "a window not made full screen stays a window";

    ToggleFullScreen(window);
    ASSERT_EQ(glfwGetWindowMonitor(window), glfwGetPrimaryMonitor());
    dropAsGlfwDoesOnDisconnect(window);
    ASSERT_EQ(glfwGetWindowMonitor(window), nullptr);
    // The first look after F11 is at once; later ones once a second.
    returnToFullScreen(window);
    EXPECT_EQ(glfwGetWindowMonitor(window), glfwGetPrimaryMonitor());

    // A second outage, looked at within the second, then after it.
    dropAsGlfwDoesOnDisconnect(window);
    returnToFullScreen(window);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
    double until = glfwGetTime() + 1.1;
    while (glfwGetTime() < until && glfwGetWindowMonitor(window) == nullptr) {
        glfwPollEvents();
        returnToFullScreen(window);
    }
    EXPECT_EQ(glfwGetWindowMonitor(window), glfwGetPrimaryMonitor());

    ToggleFullScreen(window);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
    EXPECT_EQ(windowSize(window), std::pair(320, 200));
}

TEST_F(WindowInput, F11WhileTheMonitorIsAwayGoesBackToTheWindowForGood)
{
    ToggleFullScreen(window);
    dropAsGlfwDoesOnDisconnect(window);
    ToggleFullScreen(window);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
    EXPECT_EQ(windowSize(window), std::pair(320, 200));
    double until = glfwGetTime() + 1.1;
    while (glfwGetTime() < until) {
        glfwPollEvents();
        returnToFullScreen(window);
    }
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
}

#include "gpu_reset.h"
#include "support.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

TEST(GpuReset, EveryResetEndsTheShowWithItsOwnLine)
{
    struct Case {
        bool extension;
        unsigned status;
        const char *message; // nullptr: carry on
    };
    const Case cases[] = {
        {true, GL_NO_ERROR, nullptr},
        {true, GL_GUILTY_CONTEXT_RESET, "Lost the GPU: a reset caused by the show\r\n"},
        {true, GL_INNOCENT_CONTEXT_RESET, "Lost the GPU: a reset caused elsewhere\r\n"},
        {true, GL_UNKNOWN_CONTEXT_RESET, "Lost the GPU: a reset of unknown cause\r\n"},
        {true, 0x9999, "Lost the GPU: a reset of unknown cause\r\n"},
        // Without the extension there is no status to read, whatever the
        // variable holds.
        {false, GL_NO_ERROR, nullptr},
        {false, GL_GUILTY_CONTEXT_RESET, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = gpuResetMessage(c.extension, c.status);
        EXPECT_EQ(got == nullptr ? "carry on" : std::string(got),
                  c.message == nullptr ? "carry on" : c.message)
            << c.extension << " " << std::hex << c.status;
    }
}

TEST(GpuReset, AContextThatWasNotResetCarriesOn)
{
    GLFWwindow *window = openTestWindow(64, 64);
    ASSERT_NE(window, nullptr);
    // Mesa offers the extension, so the status is really read.
    EXPECT_TRUE(GLAD_GL_ARB_robustness || GLAD_GL_KHR_robustness);
    EXPECT_EQ(checkGpuReset(), nullptr);
    closeTestWindow(window);
}

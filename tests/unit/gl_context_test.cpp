#include "gl_context.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

TEST(WindowPlatform, OnlyAnXServerPinsX11)
{
    struct Case {
        const char *waylandDisplay;
        const char *display;
        int platform;
    };
    const Case cases[] = {
        {nullptr, ":0", GLFW_PLATFORM_X11},
        {"", ":0", GLFW_PLATFORM_X11}, // set but empty names no compositor
        {"wayland-0", ":0", GLFW_ANY_PLATFORM},
        {"wayland-1", nullptr, GLFW_ANY_PLATFORM},
        {"/run/user/1000/wayland-0", "", GLFW_ANY_PLATFORM},
        {nullptr, nullptr, GLFW_ANY_PLATFORM},
        {nullptr, "", GLFW_ANY_PLATFORM},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(windowPlatform(c.waylandDisplay, c.display), c.platform)
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " "
            << (c.display ? c.display : "(unset)");
    }
}

#include "gl_context.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

TEST(WindowPlatform, OnlyAnXServerPinsX11)
{
    struct Case {
        const char *waylandDisplay;
        const char *display;
        const char *runtimeDir;
        int platform;
    };
    const char *run = "/run/user/1000";
    const Case cases[] = {
        {nullptr, ":0", run, GLFW_PLATFORM_X11},
        {"", ":0", run, GLFW_PLATFORM_X11}, // set but empty names no compositor
        {"wayland-0", ":0", run, GLFW_ANY_PLATFORM},
        {"wayland-1", nullptr, run, GLFW_ANY_PLATFORM},
        {"/run/user/1000/wayland-0", "", run, GLFW_ANY_PLATFORM},
        {nullptr, nullptr, run, GLFW_ANY_PLATFORM},
        {nullptr, "", run, GLFW_ANY_PLATFORM},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(windowPlatform(c.waylandDisplay, c.display, c.runtimeDir), c.platform)
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " "
            << (c.display ? c.display : "(unset)");
    }
}

// Without a runtime directory only a socket named by its path can be
// reached; asking for any other makes the Wayland library complain on the
// error stream before GLFW moves on.
TEST(WindowPlatform, NoSocketToFindLeavesX11)
{
    struct Case {
        const char *waylandDisplay;
        const char *display;
        const char *runtimeDir;
        int platform;
    };
    const Case cases[] = {
        {"wayland-0", ":0", nullptr, GLFW_PLATFORM_X11},
        {"wayland-0", ":0", "", GLFW_PLATFORM_X11},
        {"wayland-0", ":0", "run/user/1000", GLFW_PLATFORM_X11}, // not absolute: not taken
        {nullptr, nullptr, nullptr, GLFW_PLATFORM_X11},
        {"wayland-0", nullptr, nullptr, GLFW_PLATFORM_X11},
        {"/tmp/sway/wayland-1", nullptr, nullptr, GLFW_ANY_PLATFORM},
        {"/tmp/sway/wayland-1", ":0", nullptr, GLFW_ANY_PLATFORM},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(windowPlatform(c.waylandDisplay, c.display, c.runtimeDir), c.platform)
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " " << (c.display ? c.display : "(unset)")
            << " " << (c.runtimeDir ? c.runtimeDir : "(unset)");
    }
}

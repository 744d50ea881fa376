#pragma once

#include <cstddef>

// The offscreen target: a hidden window lends its GL 3.3 core context, and
// the frames go to a framebuffer object of the asked size, whatever the
// screen's. The shaders and quad are set up in it, ready to draw.
// Returns false after a message (GLFW's own reason included).
bool openTarget(int width, int height);

// Draws the frame at t seconds and reads it into pixels (RGBA, bottom row
// first, width * height * 4 bytes).
void renderFrame(double t, unsigned char *pixels);

void closeTarget();

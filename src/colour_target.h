#pragma once

// A framebuffer drawing into one RGBA8 renderbuffer: the capture tool
// renders its frames into one of the video's size, the studio scales its
// window's picture down into one for the flash watch.
struct ColourTarget {
    unsigned framebuffer = 0;
    unsigned colour = 0;
};

// Makes the target on its first call, gives it width x height pixels, and
// leaves it bound as GL_FRAMEBUFFER. False when the GL cannot draw into it
// at that size. The GL context must be current; the target lives as long
// as the context.
bool sizeColourTarget(ColourTarget *target, int width, int height);

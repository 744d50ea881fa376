#pragma once

#include "flash_watch.h"

#include "colour_target.h"

#include <vector>

struct GLFWwindow;

// The flash watch on the picture the studio's window shows; owned by main
// for the whole run, on the main thread, with the GL context.
struct FlashView {
    FlashWatch watch;
    // A cut the author makes (a move in time, Home, a loop coming round, a
    // new shader) starts the analysis again: it is no part of the show,
    // which never plays that cut to anyone, and counting it would call a
    // calm show flashing while its author moves about in it. Cuts the show
    // itself makes (the music's copies joining) are counted as the viewer
    // sees them.
    bool cut = true;
    // The window's picture made small on the GPU, and read back.
    ColourTarget small;
    int windowWidth = 0, windowHeight = 0;
    std::vector<unsigned char> pixels;
    // Set when the GL cannot give it the picture.
    bool off = false;
};

// Gives the watch the frame just drawn in window, before it is shown, as
// ticks analysis frames, and says what the watch has news of.
void watchFlashes(FlashView *view, GLFWwindow *window, int ticks);

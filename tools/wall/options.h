#pragma once

#include "canvas.h"
#include "clock.h"

#include <cstdint>
#include <string>

// What one machine of a wall is asked to do, from the command line.
struct WallOptions {
    WallLayout layout = {0, 0, 0, 0, 0};
    // Seconds since 1970-01-01 UTC at which the wall's t is 0.
    int64_t epochSeconds = wallDefaultEpochSeconds;
    // Whether this machine plays the music.
    bool sound = false;
    // The folder holding shader.vert, shader.frag and music.wav.
    std::string assets = "../assets";
};

// Fills options from argv. Returns 0 to go on, or the exit status to end
// with at once: -1 after --help (end with 0), 2 after a message about a bad
// command line on standard error.
int parseWallOptions(int argc, char **argv, WallOptions *options);

// The latest epoch taken: 2100-01-01 00:00:00 UTC, far enough ahead, and
// its nanoseconds well inside 64 bits.
inline constexpr int64_t wallLatestEpochSeconds = 4102444800;

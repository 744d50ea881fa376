#pragma once

#include <string>

// What the studio is asked to open, from the command line.
struct StudioOptions {
    // The folder holding shader.vert, shader.frag and music.wav, as the
    // show finds it from its working directory.
    std::string assets = "../assets";
    // Where in the show to start, in seconds.
    double at = 0.0;
};

// Fills options from argv. Returns 0 to go on, or the exit status to end
// with at once: -1 after --help (end with 0), 2 after a message about a bad
// command line on standard error.
int parseStudioOptions(int argc, char **argv, StudioOptions *options);

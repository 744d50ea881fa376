#pragma once

#include <string>

// What the capture is asked to make, from the command line.
struct Options {
    double duration = 30.0;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    // Empty until --output is given; then chosen by what is written.
    std::string output;
    // The time of the one frame to write as a PNG, or negative for a video.
    double still = -1.0;
};

// Fills options from argv. Returns 0 to go on, or the exit status to end
// with at once: 0 after --help, 2 after a message about a bad command line.
// A refused output path (a directory, or one in a directory that cannot
// take it) ends with 1.
int parseOptions(int argc, char **argv, Options *options);

// The video's frame count.
int frameCount(const Options &options);

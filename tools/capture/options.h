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
    // --check-flashes: check the stretch from `from` against the flash
    // thresholds instead of writing anything. Its default stretch and
    // size differ from a capture's, so whether they were given matters.
    bool checkFlashes = false;
    double from = 0.0;
    bool durationGiven = false;
    bool sizeGiven = false;
};

// The size a flash check renders at unless told: small, since a flash is
// large or it does not count.
constexpr int checkWidth = 256;
constexpr int checkHeight = 144;
// The most pixels a flash check takes: it keeps about 70 bytes of state a
// pixel, so a capture's largest frame would ask for tens of gigabytes.
constexpr long checkLargest = 3840L * 2160L;

// Fills options from argv. Returns 0 to go on, or the exit status to end
// with at once: -1 after --help (end with 0), 2 after a message about a bad command line.
// A refused output path (a directory, or one in a directory that cannot
// take it) ends with 1.
int parseOptions(int argc, char **argv, Options *options);

// The video's frame count.
int frameCount(const Options &options);

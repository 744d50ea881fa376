#pragma once

// The flash analysis on what the studio's window shows: the picture, made
// small, goes in once for each 1/60 s it stayed on screen, and the watch
// says when the last second starts to break the flash thresholds and when
// it holds them again.

#include "flash_check.h"

#include <string>

// The longer side of the picture the analysis sees: the flash check's own
// default size, so the studio and the check agree. Flashes that matter
// cover a quarter of a 10-degree field, a sizeable share of the screen, so
// a picture this small keeps them, and the analysis of it costs a few
// milliseconds at most a frame, with at most 60 frames a second.
constexpr int flashSampleLongSide = 256;

// The analysis' frame rate: the studio's picture clock ticks 60 times a
// second, as the show's frames do.
constexpr int flashTicksPerSecond = 60;

// The size of the picture the analysis sees for a window of width x height
// pixels: its aspect kept, at most flashSampleLongSide along either side,
// never larger than the window and never under 1 x 1. Zero for an empty
// (minimised) window.
void flashSampleSize(int width, int height, int *sampleWidth, int *sampleHeight);

// How many ticks of the picture clock passed from one frame's time to the
// next's, in seconds: the number of analysis frames the picture shown
// between them stands for. At most a second's worth, as a picture held
// longer still shows one second's window of the same frame.
int flashTicksBetween(double from, double to);

struct FlashWatch {
    FlashCheck check;
    int width = 0, height = 0; // of the picture analysed; 0 before the first start
    // Whether the last second said breaks the thresholds, and that second.
    bool breaking = false;
    FlashSecond last;
};

// What changed with the frames fed in.
enum class FlashNews { none, breaks, holds };

// Starts the analysis again on pictures of width x height, as if nothing
// had been shown before; what was said stands until the next second says
// otherwise.
void restartFlashWatch(FlashWatch *watch, int width, int height);

// Feeds one picture of the watch's size (8-bit RGBA rows, as GL reads
// them) as ticks analysis frames. It starts to break as soon as any second
// does; it holds again only once a whole second since the last start
// stays within the thresholds, so a move in time inside a flashing stretch
// does not make it say so twice.
FlashNews feedFlashWatch(FlashWatch *watch, const unsigned char *rgba, int ticks);

// The console line for news other than none, from the second it is about.
std::string flashNewsLine(FlashNews news, const FlashSecond &second);

#pragma once

// The flash analysis: frames in, one at a time, and for the second that
// ends with each frame, how many general and red flashes it held and where,
// against the general flash and red flash thresholds as WCAG 2.x defines
// them. No GL here: whatever draws the frames feeds them in.
//
// Each pixel's relative luminance, and its amount of saturated red, is
// followed from turning point to turning point; a change between two of
// them is a transition when it is big enough (at least 0.1 with the darker
// state below 0.8; more than 20 in (R - G - B) x 320 with a saturated red
// at either end), and two opposing transitions are a flash. A pixel's
// flashes in a second are the transitions it made in that second, halved.
// A second holds k flashes of a kind where, in some placement of a
// 10-degree field (341 x 256 at 1024 x 768, scaled to the frame), at least
// a quarter of the field's pixels made k or more each.

#include <cstdint>
#include <vector>

// What one kind of flash did in one second.
struct FlashCount {
    // The most flashes that at least a quarter of one field saw.
    int flashes = 0;
    // That field, in pixels of the frame (x from the left, y from the first
    // row given), where the largest share of it flashed that often; all
    // zero when flashes is 0.
    int x = 0, y = 0, width = 0, height = 0;
    // That share, from 0.25 to 1.
    double share = 0.0;
};

// One second of frames: the fps frames that end with the latest one, or at
// the start, the frames so far.
struct FlashSecond {
    long firstFrame = 0; // counting the first frame analysed as 0
    int frames = 0;
    FlashCount general;
    FlashCount red;
};

// One pixel's signal, followed from turning point to turning point.
struct FlashTrace {
    float anchor = 0.0f;    // the last turning point (before the first move: the lowest value)
    float extreme = 0.0f;   // the furthest the signal has gone from it since (before: the highest)
    bool anchorRed = false; // whether those states are a saturated red (the red signal only)
    bool extremeRed = false;
    signed char direction = 0;   // +1 rising, -1 falling, 0 not yet moved a transition's size
    bool counted = false;        // the leg from anchor to extreme is counted already
    signed char lastCounted = 0; // the direction of the last counted transition
    long lastFrame = -1;         // and its frame
};

// The analysis' state; only the functions below use its members.
struct FlashCheck {
    int width = 0, height = 0, fps = 0;
    int fieldWidth = 0, fieldHeight = 0;
    long frame = 0;
    int words = 0;                     // 64-bit words a pixel's second of transitions takes
    std::vector<FlashTrace> traces[2]; // general, red; one a pixel
    std::vector<uint64_t> bits[2];     // which of the last fps frames each pixel made a transition in
    std::vector<uint16_t> counts[2];   // how many
    std::vector<long> tally[2];        // how many pixels have each count
    std::vector<uint32_t> table;       // a summed-area table, reused
};

// Starts an analysis of width x height frames at fps frames a second (1 to
// 1000), with the 10-degree field scaled to the frame by whichever of its
// sides is the smaller share of 1024 x 768.
void startFlashCheck(FlashCheck *check, int width, int height, int fps);

// Analyses the next frame, taken to follow the last by 1/fps of a second
// (a live caller whose frames come unevenly starts again at a new rate, or
// feeds it what was on screen at even steps): 8-bit sRGB pixels
// bytesPerPixel apart (3 for RGB, 4 for RGBA, whose alpha is ignored),
// rows width * bytesPerPixel apart. Returns the second that ends with it.
FlashSecond addFlashFrame(FlashCheck *check, const unsigned char *pixels, int bytesPerPixel);

// More than three general flashes, or more than three red ones.
bool breaksFlashThresholds(const FlashSecond &second);

// The definitions, on one colour of 8-bit sRGB.
// Relative luminance, from the linearised channels.
double relativeLuminance(int r, int g, int b);
// (R - G - B) x 320 on the linearised channels, negative values set to 0.
double redAmount(int r, int g, int b);
// R / (R + G + B) >= 0.8 on the linearised channels.
bool isSaturatedRed(int r, int g, int b);

// Whether a change between two states is a transition of a general flash:
// at least 0.1 in relative luminance (to a millionth, so that decimal
// values mean what they say), with the darker state below 0.8.
bool isGeneralTransition(double from, double to);
// Whether a change between two states is a transition of a red flash: more
// than 20 in redAmount, with at least one state a saturated red.
bool isRedTransition(double from, bool fromSaturated, double to, bool toSaturated);

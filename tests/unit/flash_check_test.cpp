#include "flash_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Colour {
    unsigned char r, g, b;
};

const Colour black = {0, 0, 0};
const Colour white = {255, 255, 255};

// 64 x 48 frames: the 10-degree field is 21 x 16 there, a quarter of it 84 pixels.
const int width = 64;
const int height = 48;

// Runs frames through an analysis at 60 fps, each frame made by paint
// (frame number, x, y), and returns every second it reported.
std::vector<FlashSecond> analyse(int frames, const std::function<Colour(int, int, int)> &paint, int bytes = 3)
{
    FlashCheck check;
    startFlashCheck(&check, width, height, 60);
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bytes);
    std::vector<FlashSecond> seconds;
    for (int n = 0; n < frames; n++) {
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                Colour c = paint(n, x, y);
                unsigned char *p = &pixels[(static_cast<size_t>(y) * width + x) * bytes];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                if (bytes == 4) {
                    p[3] = static_cast<unsigned char>(n * 37); // alpha, to be ignored
                }
            }
        }
        seconds.push_back(addFlashFrame(&check, pixels.data(), bytes));
    }
    return seconds;
}

// Two colours taking turns, perSecond flashes a second (each state held
// for 60 / (2 * perSecond) frames, rounded down where it falls between).
Colour alternate(int n, double perSecond, Colour a, Colour b)
{
    return static_cast<int>(n * 2 * perSecond / 60.0) % 2 == 0 ? a : b;
}

const FlashSecond &worst(const std::vector<FlashSecond> &seconds, bool red)
{
    const FlashSecond *found = &seconds.front();
    for (const FlashSecond &s : seconds) {
        if ((red ? s.red.flashes : s.general.flashes) > (red ? found->red.flashes : found->general.flashes)) {
            found = &s;
        }
    }
    return *found;
}

} // namespace

TEST(FlashDefinitions, TransitionsAtTheirEdges)
{
    struct Case {
        double from, to;
        bool general;
    } cases[] = {
        {0.0, 0.1, true},     // exactly 0.1
        {0.1, 0.0, true},     // either way
        {0.0, 0.0999, false}, // just under
        {0.7, 0.8, true},     // the darker below 0.8
        {0.8, 1.0, false},    // the darker exactly 0.8
        {1.0, 0.8, false},    {0.79, 1.0, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isGeneralTransition(c.from, c.to), c.general) << c.from << " -> " << c.to;
    }
    struct RedCase {
        double from;
        bool fromSaturated;
        double to;
        bool toSaturated;
        bool red;
    } redCases[] = {
        {0.0, false, 20.0, true, false},   // exactly 20 is not more than 20
        {0.0, false, 20.001, true, true},  // just more
        {100.0, true, 0.0, false, true},   // either way, the saturated state at either end
        {0.0, false, 100.0, false, false}, // no saturated red at either end
    };
    for (const RedCase &c : redCases) {
        EXPECT_EQ(isRedTransition(c.from, c.fromSaturated, c.to, c.toSaturated), c.red)
            << c.from << " -> " << c.to;
    }
}

TEST(FlashDefinitions, ColoursOfEightBitSrgb)
{
    EXPECT_EQ(relativeLuminance(0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(255, 255, 255), 1.0);
    // The linearisation, not the 8-bit value, decides: grey 89 is just
    // under 0.1, grey 90 just over; mid-grey 128 is about 0.216.
    EXPECT_LT(relativeLuminance(89, 89, 89), 0.1);
    EXPECT_GT(relativeLuminance(90, 90, 90), 0.1);
    EXPECT_NEAR(relativeLuminance(128, 128, 128), 0.2159, 0.0001);
    EXPECT_DOUBLE_EQ(redAmount(255, 0, 0), 320.0);
    EXPECT_EQ(redAmount(255, 255, 0), 0.0); // negative, set to 0
    // Green 136 is linear 0.246 and green 137 0.250: with red 255 (linear 1)
    // the red ratio is 0.802 and 0.7999.
    EXPECT_TRUE(isSaturatedRed(255, 0, 0));
    EXPECT_TRUE(isSaturatedRed(255, 136, 0));
    EXPECT_FALSE(isSaturatedRed(255, 137, 0));
    EXPECT_FALSE(isSaturatedRed(0, 0, 0));
}

TEST(FlashCheck, WholeFrameFlashesCountedByKind)
{
    struct Case {
        const char *name;
        Colour a, b;
        double perSecond;
        int general, red;
    } cases[] = {
        {"black and white, three a second", black, white, 3, 3, 0},
        {"black and white, four a second", black, white, 4, 4, 0},
        {"grey 89 on black: under 0.1", black, {89, 89, 89}, 5, 0, 0},
        {"grey 90 on black: over 0.1", black, {90, 90, 90}, 5, 5, 0},
        {"darker state above 0.8", {240, 240, 240}, white, 5, 0, 0},
        {"red on dark red: under 0.1 in luminance", {255, 0, 0}, {195, 0, 0}, 4, 0, 4},
        {"orange just inside the red ratio", black, {255, 136, 0}, 4, 4, 4},
        {"orange just outside it", black, {255, 137, 0}, 4, 4, 0},
        {"a slow swing, one a second", black, white, 1, 1, 0},
    };
    for (const Case &c : cases) {
        auto seconds = analyse(150, [&](int n, int, int) { return alternate(n, c.perSecond, c.a, c.b); });
        const FlashSecond &general = worst(seconds, false);
        const FlashSecond &red = worst(seconds, true);
        EXPECT_EQ(general.general.flashes, c.general) << c.name;
        EXPECT_EQ(red.red.flashes, c.red) << c.name;
        bool breaks = c.general > 3 || c.red > 3;
        EXPECT_EQ(breaksFlashThresholds(c.general >= c.red ? general : red), breaks) << c.name;
        if (c.general > 0) {
            EXPECT_EQ(general.general.share, 1.0) << c.name;
            EXPECT_EQ(general.general.width, 21) << c.name;
            EXPECT_EQ(general.general.height, 16) << c.name;
        }
    }
}

TEST(FlashCheck, TheSecondSlidesFrameByFrame)
{
    // Eight transitions six frames apart, from frame 36 to 78: two flashes
    // in each of the seconds 0-1 and 1-2, four in the second from frame 19
    // (the first to hold frames 36 to 78), and in no second after the one
    // from frame 36.
    auto seconds = analyse(160, [](int n, int, int) {
        int turns = n < 36 ? 0 : std::min((n - 36) / 6 + 1, 8);
        return turns % 2 == 1 ? white : black;
    });
    EXPECT_EQ(seconds[59].general.flashes, 2);
    EXPECT_EQ(seconds[119].general.flashes, 2);
    long firstBreaking = -1, lastBreaking = -1;
    for (const FlashSecond &s : seconds) {
        if (breaksFlashThresholds(s)) {
            firstBreaking = firstBreaking < 0 ? s.firstFrame : firstBreaking;
            lastBreaking = s.firstFrame;
            EXPECT_EQ(s.general.flashes, 4);
            EXPECT_EQ(s.frames, 60);
        }
    }
    EXPECT_EQ(firstBreaking, 19);
    EXPECT_EQ(lastBreaking, 36);
    // At the start a second holds the frames so far.
    EXPECT_EQ(seconds[10].firstFrame, 0);
    EXPECT_EQ(seconds[10].frames, 11);
}

TEST(FlashCheck, FlashesCountOverAQuarterOfAFieldAndSayWhere)
{
    // A patch of 12 x 7 pixels is exactly a quarter of the 21 x 16 field;
    // without its last pixel it is less. RGBA frames, the alpha changing.
    for (int missing : {0, 1}) {
        auto seconds = analyse(
            90,
            [&](int n, int x, int y) {
                bool inside = x >= 50 && x < 62 && y >= 38 && y < 45 && !(missing && x == 61 && y == 44);
                return inside ? alternate(n, 5, black, white) : Colour{40, 40, 40};
            },
            4);
        const FlashSecond &w = worst(seconds, false);
        if (missing) {
            EXPECT_EQ(w.general.flashes, 0);
            EXPECT_EQ(w.general.width, 0);
            continue;
        }
        EXPECT_EQ(w.general.flashes, 5);
        EXPECT_EQ(w.general.share, 0.25);
        // The field covers the patch.
        EXPECT_LE(w.general.x, 50);
        EXPECT_GE(w.general.x + w.general.width, 62);
        EXPECT_LE(w.general.y, 38);
        EXPECT_GE(w.general.y + w.general.height, 45);
        EXPECT_LE(w.general.x + w.general.width, width);
        EXPECT_LE(w.general.y + w.general.height, height);
    }
}

TEST(FlashCheck, AQuarterCountsOnlyWithinOneField)
{
    // Patches flashing 5 a second: a quarter of a field in the frame's far
    // corner, which only the last placement of the field holds; and two
    // patches of 8 x 7, each under a quarter, together over one but too far
    // apart for any field to hold both.
    struct Case {
        const char *name;
        std::function<bool(int, int)> inside;
        int flashes;
    } cases[] = {
        {"a quarter in the far corner", [](int x, int y) { return x >= 52 && y >= 41; }, 5},
        {"two smaller patches apart", [](int x, int y) { return (x < 8 && y < 7) || (x >= 56 && y >= 41); },
         0},
    };
    for (const Case &c : cases) {
        auto seconds = analyse(
            90, [&](int n, int x, int y) { return c.inside(x, y) ? alternate(n, 5, black, white) : black; });
        const FlashSecond &w = worst(seconds, false);
        EXPECT_EQ(w.general.flashes, c.flashes) << c.name;
        if (c.flashes > 0) {
            EXPECT_EQ(w.general.x, width - 21) << c.name;
            EXPECT_EQ(w.general.y, height - 16) << c.name;
            EXPECT_EQ(w.general.share, 0.25) << c.name;
        }
    }
}

TEST(FlashCheck, RedTransitionsTheSameWayAreNoPair)
{
    // Red, black, orange (outside the red ratio), dark red, three frames
    // each, five times a second. Red to black and orange to dark red both
    // fall and count, black to orange rises between them but does not
    // (no saturated red at either end), dark red to red rises and counts:
    // two falls in a row are one, so each round is one red flash.
    const Colour rounds[] = {{255, 0, 0}, black, {255, 137, 0}, {128, 0, 0}};
    auto seconds = analyse(150, [&](int n, int, int) { return rounds[n / 3 % 4]; });
    EXPECT_EQ(worst(seconds, true).red.flashes, 5);
}

TEST(FlashCheck, AWobbleOnTheWayDoesNotSplitATransition)
{
    // Black to white and back over two seconds, shaking by a few levels
    // every frame on the way: one flash, however many small turns.
    auto seconds = analyse(120, [](int n, int, int) {
        int level = n < 60 ? n * 4 : (119 - n) * 4;
        level += n % 2 == 0 ? 4 : -4;
        unsigned char v = static_cast<unsigned char>(std::clamp(level, 0, 255));
        return Colour{v, v, v};
    });
    EXPECT_EQ(worst(seconds, false).general.flashes, 1);
}

TEST(FlashCheck, NotAllAtOnce)
{
    // Each half of the frame flashes twice a second, the halves a quarter
    // of a period apart: each pixel flashes twice a second, and so does
    // every field.
    auto seconds =
        analyse(150, [](int n, int x, int) { return alternate(x < width / 2 ? n : n + 8, 2, black, white); });
    EXPECT_EQ(worst(seconds, false).general.flashes, 2);
}

#include "canvas.h"
#include "clock.h"
#include "music_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

struct RectCase {
    const char *name;
    WallLayout layout;
    int width, height;
    CanvasRect canvas, screen;
};

// Screens of 640 x 360; rows count from the top, the canvas's y from the
// bottom.
const RectCase rectCases[] = {
    {"one screen is the whole canvas", {1, 1, 0, 0, 40}, 640, 360, {0, 0, 640, 360}, {0, 0, 640, 360}},
    {"left of two", {2, 1, 0, 0, 40}, 640, 360, {0, 0, 1320, 360}, {0, 0, 640, 360}},
    {"right of two, past the gap", {2, 1, 1, 0, 40}, 640, 360, {0, 0, 1320, 360}, {680, 0, 640, 360}},
    {"no gap", {3, 1, 2, 0, 0}, 640, 360, {0, 0, 1920, 360}, {1280, 0, 640, 360}},
    {"top row is highest", {2, 2, 0, 0, 40}, 640, 360, {0, 0, 1320, 760}, {0, 400, 640, 360}},
    {"bottom row starts at 0", {2, 2, 1, 1, 40}, 640, 360, {0, 0, 1320, 760}, {680, 0, 640, 360}},
    {"middle of three rows", {1, 3, 0, 1, 10}, 100, 50, {0, 0, 100, 170}, {0, 60, 100, 50}},
    {"a window resized", {2, 1, 1, 0, 40}, 1920, 1080, {0, 0, 3880, 1080}, {1960, 0, 1920, 1080}},
};

TEST(WallCanvas, EachScreenIsItsRectangleOfOneCanvas)
{
    for (const RectCase &c : rectCases) {
        SCOPED_TRACE(c.name);
        CanvasRect canvas = wallCanvas(c.layout, c.width, c.height);
        CanvasRect screen = wallScreenRect(c.layout, c.width, c.height);
        EXPECT_EQ((std::vector<int>{canvas.x, canvas.y, canvas.width, canvas.height}),
                  (std::vector<int>{c.canvas.x, c.canvas.y, c.canvas.width, c.canvas.height}));
        EXPECT_EQ((std::vector<int>{screen.x, screen.y, screen.width, screen.height}),
                  (std::vector<int>{c.screen.x, c.screen.y, c.screen.width, c.screen.height}));
    }
}

TEST(WallCanvas, ScreensTileTheCanvasWithTheGapsBetween)
{
    WallLayout layout = {4, 3, 0, 0, 25};
    CanvasRect canvas = wallCanvas(layout, 300, 200);
    for (layout.row = 0; layout.row < layout.rows; layout.row++) {
        for (layout.column = 0; layout.column < layout.columns; layout.column++) {
            CanvasRect screen = wallScreenRect(layout, 300, 200);
            if (layout.column + 1 == layout.columns) {
                EXPECT_EQ(screen.x + screen.width, canvas.width);
            }
            if (layout.row == 0) {
                EXPECT_EQ(screen.y + screen.height, canvas.height);
            }
            WallLayout right = layout;
            right.column++;
            if (right.column < layout.columns) {
                EXPECT_EQ(wallScreenRect(right, 300, 200).x - (screen.x + screen.width), 25);
            }
        }
    }
}

struct PairCase {
    const char *text;
    bool ok;
    int first, second;
};

// Each text parsed to its pair, or refused with both numbers left alone.
template <size_t count>
void expectPairs(const PairCase (&cases)[count], bool (*parse)(const std::string &, int *, int *))
{
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.text);
        int first = -7, second = -7;
        EXPECT_EQ(parse(c.text, &first, &second), c.ok);
        EXPECT_EQ(first, c.ok ? c.first : -7);
        EXPECT_EQ(second, c.ok ? c.second : -7);
    }
}

TEST(WallOptions, WallSizeIsColumnsByRows)
{
    const PairCase cases[] = {
        {"2x1", true, 2, 1},
        {"3x2", true, 3, 2},
        {"64x64", true, 64, 64},
        {"1x1", true, 1, 1},
        {"0x1", false, 0, 0},
        {"1x0", false, 0, 0},
        {"65x1", false, 0, 0},
        {"2X1", false, 0, 0},
        {"2x", false, 0, 0},
        {"x1", false, 0, 0},
        {"2x1x1", false, 0, 0},
        {"-2x1", false, 0, 0},
        {" 2x1", false, 0, 0},
        {"2x1 ", false, 0, 0},
        {"+2x1", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999x1", false, 0, 0},
    };
    expectPairs(cases, parseWallSize);
}

TEST(WallOptions, ScreenPlaceIsColumnCommaRow)
{
    const PairCase cases[] = {
        {"0,0", true, 0, 0},   {"1,0", true, 1, 0},    {"3,2", true, 3, 2},  {"63,63", true, 63, 63},
        {"64,0", false, 0, 0}, {"-1,0", false, 0, 0},  {"0;0", false, 0, 0}, {"0,", false, 0, 0},
        {",0", false, 0, 0},   {"0,0,0", false, 0, 0}, {"a,b", false, 0, 0}, {"", false, 0, 0},
    };
    expectPairs(cases, parseScreenPlace);
}

TEST(WallOptions, ThePlaceMustLieOnTheWall)
{
    EXPECT_TRUE(wallPlaceFits({2, 1, 1, 0, 0}));
    EXPECT_TRUE(wallPlaceFits({2, 2, 1, 1, 0}));
    EXPECT_FALSE(wallPlaceFits({2, 1, 2, 0, 0}));
    EXPECT_FALSE(wallPlaceFits({2, 1, 0, 1, 0}));
}

constexpr int64_t second = 1000000000;

TEST(WallClock, TIsTheSystemClockLessTheEpoch)
{
    const struct {
        const char *name;
        int64_t nowNs, epochNs;
        double t;
    } cases[] = {
        {"at the epoch", wallDefaultEpochSeconds * second, wallDefaultEpochSeconds * second, 0.0},
        {"a second and a bit on", 1767225601 * second + 250000000, wallDefaultEpochSeconds * second, 1.25},
        {"before the epoch", 1767225590 * second, wallDefaultEpochSeconds * second, -10.0},
        {"a nanosecond on", 1767225600 * second + 1, wallDefaultEpochSeconds * second, 1e-9},
        // Forty years on, t is still good to a fraction of a microsecond.
        {"decades on", (wallDefaultEpochSeconds + 1262304000) * second + 1000,
         wallDefaultEpochSeconds * second, 1262304000.000001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(wallSeconds(c.nowNs, c.epochNs), c.t, 2.5e-7 + std::fabs(c.t) * 1e-16);
    }
    // Every machine's t moves by exactly the clock's step, decades on too.
    int64_t late = (wallDefaultEpochSeconds + 1262304000) * second;
    EXPECT_NEAR(wallSeconds(late + 16666667, 0) - wallSeconds(late, 0), 0.016666667, 1e-6);
}

TEST(WallClock, ThePictureFoldsAsTheShowsDoes)
{
    // The shipped song's length: 32 s at 48 kHz.
    double period = musicFoldPeriod(32 * 48000, 48000);
    int64_t epoch = wallDefaultEpochSeconds * second;
    for (int64_t since : {int64_t{3}, int64_t{20000}, int64_t{86400 * 365}, int64_t{86400 * 365 * 30}}) {
        SCOPED_TRACE(since);
        int64_t now = epoch + since * second + 123456789;
        double t = wallPictureSeconds(now, epoch, period);
        EXPECT_DOUBLE_EQ(t, musicFoldedTime(wallSeconds(now, epoch), period));
        // The music's place, t less the entry within a copy, survives the fold.
        double unfolded = static_cast<double>(since) + 0.123456789 - musicEntrySeconds;
        EXPECT_NEAR(std::fmod(t - musicEntrySeconds, 32.0), std::fmod(unfolded, 32.0), 1e-6);
    }
}

TEST(WallClock, BeforeTheEpochThePictureStaysNearZero)
{
    double period = musicFoldPeriod(32 * 48000, 48000);
    int64_t now = wallDefaultEpochSeconds * second;
    // An epoch a moment, a day, a year and the latest taken ahead.
    for (int64_t ahead :
         {int64_t{1}, int64_t{86400}, int64_t{86400 * 365}, int64_t{4102444800} - wallDefaultEpochSeconds}) {
        SCOPED_TRACE(ahead);
        int64_t epoch = now + ahead * second;
        int64_t at = now + 250000000;
        double t = wallPictureSeconds(at, epoch, period);
        EXPECT_LE(t, 0.0);
        EXPECT_GT(t, -period);
        // Whole periods away from the unfolded t, so every drift is where
        // it would be; and near enough 0 that the float keeps milliseconds.
        double periods = (wallSeconds(at, epoch) - t) / period;
        EXPECT_NEAR(periods, std::round(periods), 1e-9);
        EXPECT_NEAR(static_cast<float>(t), t, 1e-3);
        // A frame later it has moved by the frame.
        EXPECT_NEAR(wallPictureSeconds(at + 16666667, epoch, period) - t, 0.016666667, 1e-6);
    }
    EXPECT_DOUBLE_EQ(wallPictureSeconds(now - second / 2, now, period), -0.5);
}

TEST(WallClock, TheSystemClockIsUnixTime)
{
    // Between 2026 and 2100: the clock counts from 1970 in nanoseconds.
    int64_t now = systemClockNs();
    EXPECT_GT(now, wallDefaultEpochSeconds * second);
    EXPECT_LT(now, int64_t{4102444800} * second);
}

} // namespace

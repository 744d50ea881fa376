#include "sound_rate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(WallSoundGap, FoldsIntoHalfACopyEitherSide)
{
    struct Case {
        double heard, wanted, copy, gap;
    };
    const Case cases[] = {
        {10.0, 9.99, 32, 0.01},     // a little ahead
        {9.99, 10.0, 32, -0.01},    // a little behind
        {0.005, 31.995, 32, 0.01},  // ahead across the loop's wrap
        {31.995, 0.005, 32, -0.01}, // behind across it
        {40.0, 8.0, 32, 0.0},       // a whole copy apart is in step
        {24.0, 8.0, 32, 16.0},      // half a copy: counted ahead
        {8.0, 24.0, 32, 16.0},      // either way round
        {1.0, 2.0, 0, -1.0},        // no song length to fold by
        {-0.5, -0.2, 32, -0.3},     // before the entry, as they are
        {31.9, -0.1, 32, 32.0},     // music playing where silence should
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(wallSoundGap(c.heard, c.wanted, c.copy), c.gap, 1e-9)
            << c.heard << " heard, " << c.wanted << " wanted, copy " << c.copy;
    }
}

TEST(WallSoundSeeks, OnlyPastAQuarterSecondAndOnceSettled)
{
    struct Case {
        double gap, sinceSeek;
        bool seeks;
    };
    const Case cases[] = {
        {0.1, 10, false},   // rate closes it
        {0.25, 10, false},  // the edge stays with rate
        {0.26, 10, true},   // a sound server back after a restart
        {-0.26, 10, true},  // behind as much
        {-1.0, 10, true},   // a clock stepped back
        {1.0, 0.2, false},  // a re-seek not heard yet
        {1.0, 0.5, true},   // settled: the gap is real
        {0.01, 0.0, false}, // just started, on time
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wallSoundSeeks(c.gap, c.sinceSeek), c.seeks)
            << c.gap << " s gap, " << c.sinceSeek << " s on";
    }
}

TEST(WallRateStep, OneStepIsSlewedAndClamped)
{
    struct Case {
        WallRate from;
        double gap, step;
        double ratio;
    };
    const double frame = 1.0 / 60;
    const Case cases[] = {
        // On the clock at a learnt pace: nothing moves.
        {{0.97, 0.97}, 0.0, frame, 0.97},
        // Ahead: slower, by no more than the slew allows in one frame.
        {{1.0, 1.0}, 0.1, frame, 1.0 - wallRateSlew * frame},
        // Behind: faster, as far.
        {{1.0, 1.0}, -0.1, frame, 1.0 + wallRateSlew * frame},
        // A small gap is taken off in part: twice the gap, per second.
        {{1.0, 1.0}, 0.0001, frame, 1.0 - 2 * 0.0001 - 1.0 * 0.0001 * frame},
        // Held at the clamp, however far behind.
        {{1.0 + wallRateClamp, 1.0 + wallRateClamp}, -0.2, frame, 1.0 + wallRateClamp},
        {{1.0 - wallRateClamp, 1.0 - wallRateClamp}, 0.2, frame, 1.0 - wallRateClamp},
        // No time between two readings, or no gap to speak of: as it was.
        {{1.01, 1.01}, 0.1, 0.0, 1.01},
        {{1.01, 1.01}, NAN, frame, 1.01},
        // A long pause counts as a tenth of a second.
        {{1.0, 1.0}, 0.1, 30.0, 1.0 - wallRateSlew * 0.1},
    };
    for (const Case &c : cases) {
        WallRate next = wallRateStep(c.from, c.gap, c.step);
        EXPECT_NEAR(next.ratio, c.ratio, 1e-9)
            << c.from.ratio << " with a " << c.gap << " s gap after " << c.step;
    }
}

TEST(WallRateStep, ThePaceLearnsOnlyWhileTheRateIsFree)
{
    const double frame = 1.0 / 60;
    // Slewed towards a wide gap, or held at the clamp: the pace waits.
    EXPECT_EQ(wallRateStep({1.0, 1.0}, 0.1, frame).pace, 1.0);
    EXPECT_EQ(wallRateStep({1.0 + wallRateClamp, 1.0}, -0.1, frame).pace, 1.0);
    // Free to follow a small gap: the pace learns from it.
    EXPECT_LT(wallRateStep({1.0, 1.0}, 0.0001, frame).pace, 1.0);
}

// A device at pace times its rate, pulling a buffer of 1024 frames at a
// time, followed once a frame from its newest reading as the wall does,
// from a start on the clock. Returns the largest gap after settleSeconds
// and checks every step on the way.
double followDevice(double pace, double seconds, double settleSeconds, double *largestGap)
{
    constexpr double rate = 44100, buffer = 1024, frame = 1.0 / 60;
    WallRate controller = wallRateStart;
    double heard = 0, pullAt = 0, readingAt = 0, readingFrame = 0, lastReadingAt = -1, settled = 0;
    *largestGap = 0;
    for (double now = 0; now < seconds; now += frame) {
        while (pullAt <= now) {
            readingAt = pullAt;
            readingFrame = heard;
            heard += buffer * controller.ratio;
            pullAt += buffer / rate / pace;
        }
        if (readingAt == lastReadingAt) {
            continue;
        }
        double gap = wallSoundGap(readingFrame / rate, readingAt, 32);
        *largestGap = std::fmax(*largestGap, std::fabs(gap));
        if (now >= settleSeconds) {
            settled = std::fmax(settled, std::fabs(gap));
        }
        double step = lastReadingAt < 0 ? 0 : readingAt - lastReadingAt;
        WallRate next = wallRateStep(controller, gap, step);
        EXPECT_LE(std::fabs(next.ratio - controller.ratio), wallRateSlew * step + 1e-12) << "a jump in pitch";
        EXPECT_LE(std::fabs(next.ratio - 1.0), wallRateClamp + 1e-12);
        controller = next;
        lastReadingAt = readingAt;
    }
    return settled;
}

TEST(WallRateStep, HoldsDevicesOfEveryPaceOnTheClock)
{
    // Sound cards a few hundred parts in a million apart, and the disk
    // driver at the tests' timescales (4.5 % slow, 4.1 % fast).
    for (double pace : {1.0, 1.0003, 0.9997, 0.955, 1.0414}) {
        double largest = 0;
        double settled = followDevice(pace, 60, 15, &largest);
        EXPECT_LT(settled, 0.001) << "pace " << pace;
        // Learnt without a re-seek.
        EXPECT_LT(largest, wallSeekGapSeconds) << "pace " << pace;
    }
}

TEST(WallRateStep, FallsBehindOnlyBeyondTheClamp)
{
    // A device further off than the clamp allows is followed as far as it
    // goes: the gap grows (the re-seek then catches it), the rate stays.
    double largest = 0;
    followDevice(1.0 + 2 * wallRateClamp, 10, 5, &largest);
    EXPECT_GT(largest, wallSeekGapSeconds);
}

} // namespace

#include "show_process.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int64_t ms = 1000000;
constexpr int64_t second = 1000 * ms;

TEST(FramePacing, NextFrameIsOneRefreshOnUnlessAlreadyLate)
{
    struct Case {
        const char *what;
        int64_t lastNs, nowNs;
        int refreshHz;
        int64_t wantNs;
    } cases[] = {
        {"on time at 60 Hz", 10 * second, 10 * second + 2 * ms, 60, 10 * second + second / 60},
        {"on time at 144 Hz", 10 * second, 10 * second + 2 * ms, 144, 10 * second + second / 144},
        {"due exactly now", 10 * second, 10 * second + second / 60, 60, 10 * second + second / 60},
        {"no refresh known paces at 60 Hz", 10 * second, 10 * second, 0, 10 * second + second / 60},
        {"a negative refresh is unknown too", 10 * second, 10 * second, -75, 10 * second + second / 60},
        {"a frame late starts again from now", 10 * second, 10 * second + 40 * ms, 60, 10 * second + 40 * ms},
        {"the first frame, from nothing", 0, 5 * second, 60, 5 * second},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nextFrameNs(c.lastNs, c.nowNs, c.refreshHz), c.wantNs) << c.what;
    }
}

// A loop that draws for workNs and then waits until the frame is due, as
// paceFrame does: how many frames it shows in its first second.
int framesInASecond(int refreshHz, int64_t workNs)
{
    int64_t now = 3 * second;
    int64_t end = now + second;
    int64_t due = 0;
    int frames = 0;
    for (;;) {
        now += workNs;
        due = nextFrameNs(due, now, refreshHz);
        now = due > now ? due : now;
        if (now > end) {
            return frames;
        }
        frames++;
    }
}

TEST(FramePacing, ALoopKeepsTheRefreshRateOrWhatItsWorkAllows)
{
    EXPECT_EQ(framesInASecond(60, 1 * ms), 60);
    EXPECT_EQ(framesInASecond(75, 1 * ms), 75);
    EXPECT_EQ(framesInASecond(0, 1 * ms), 60);
    // Slower work than the refresh allows is not held back further.
    EXPECT_EQ(framesInASecond(60, 25 * ms), 40);
}

} // namespace

#include "flash_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FlashWatch, SampleSizeKeepsTheAspectWithinTheLongSide)
{
    struct Case {
        int width, height, sampleWidth, sampleHeight;
    };
    const Case cases[] = {
        {1280, 720, 256, 144}, {1920, 1080, 256, 144}, {800, 600, 256, 192}, {600, 800, 192, 256},
        {200, 100, 200, 100},  {5000, 10, 256, 1},     {0, 720, 0, 0},       {1280, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int w = -1, h = -1;
        flashSampleSize(c.width, c.height, &w, &h);
        EXPECT_EQ(w, c.sampleWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.sampleHeight) << c.width << "x" << c.height;
    }
}

TEST(FlashWatch, TicksCountTheClocksSixtiethsPassedAndAtMostASecond)
{
    EXPECT_EQ(flashTicksBetween(1.0, 1.0), 0);
    EXPECT_EQ(flashTicksBetween(1.001, 1.010), 0); // a fast frame inside one tick
    EXPECT_EQ(flashTicksBetween(1.010, 1.020), 1); // across its end
    EXPECT_EQ(flashTicksBetween(1.0, 1.1), 6);     // a slow frame stood for several
    EXPECT_EQ(flashTicksBetween(1.0, 0.9), 0);     // never backwards
    EXPECT_EQ(flashTicksBetween(1.0, 9.0), flashTicksPerSecond);
    // Frames of uneven length add up to the clock's ticks: 82 of 37 ms
    // are 3.034 s, 182 sixtieths.
    int total = 0;
    for (int n = 0; n < 82; n++) {
        total += flashTicksBetween(n * 0.037, (n + 1) * 0.037);
    }
    EXPECT_EQ(total, 182);
}

// Feeds a uniform grey for ticks frames.
FlashNews feed(FlashWatch *watch, unsigned char grey, int ticks)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(watch->width) * watch->height * 4, grey);
    return feedFlashWatch(watch, rgba.data(), ticks);
}

// Black and white, 6 ticks each: 5 flashes a second.
FlashNews flash(FlashWatch *watch, int seconds, FlashNews *first)
{
    FlashNews last = FlashNews::none;
    for (int n = 0; n < seconds * 5; n++) {
        for (unsigned char grey : {255, 0}) {
            last = feed(watch, grey, 6);
            if (last != FlashNews::none && *first == FlashNews::none) {
                *first = last;
            }
        }
    }
    return last;
}

TEST(FlashWatch, SaysOnceWhenItBreaksAndOnceWhenItHoldsAgain)
{
    FlashWatch watch;
    restartFlashWatch(&watch, 32, 18);
    EXPECT_EQ(feed(&watch, 0, 60), FlashNews::none);
    FlashNews first = FlashNews::none;
    flash(&watch, 2, &first);
    EXPECT_EQ(first, FlashNews::breaks);
    EXPECT_TRUE(watch.breaking);
    EXPECT_GT(watch.last.general.flashes, 3);
    EXPECT_EQ(
        flashNewsLine(FlashNews::breaks, watch.last),
        "flashes: " + std::to_string(watch.last.general.flashes) +
            " general and 0 red flashes in the last second on screen, over the thresholds (at most 3 of "
            "each)");
    // Still: the flashes leave the second one by one.
    FlashNews news = FlashNews::none;
    int ticks = 0;
    while (news == FlashNews::none && ticks < 120) {
        news = feed(&watch, 0, 1);
        ticks++;
    }
    EXPECT_EQ(news, FlashNews::holds);
    EXPECT_LE(ticks, 60);
    EXPECT_FALSE(watch.breaking);
    EXPECT_EQ(flashNewsLine(news, watch.last),
              "flashes: the last second on screen is within the thresholds again");
}

TEST(FlashWatch, AfterARestartItHoldsAgainOnlyAfterAWholeCalmSecond)
{
    FlashWatch watch;
    restartFlashWatch(&watch, 32, 18);
    FlashNews first = FlashNews::none;
    flash(&watch, 1, &first);
    ASSERT_TRUE(watch.breaking);
    restartFlashWatch(&watch, 32, 18);
    EXPECT_EQ(feed(&watch, 0, 59), FlashNews::none);
    EXPECT_TRUE(watch.breaking);
    EXPECT_EQ(feed(&watch, 0, 1), FlashNews::holds);

    // A restart inside a flashing stretch says nothing new.
    first = FlashNews::none;
    flash(&watch, 1, &first);
    ASSERT_TRUE(watch.breaking);
    restartFlashWatch(&watch, 32, 18);
    first = FlashNews::none;
    flash(&watch, 1, &first);
    EXPECT_EQ(first, FlashNews::none);
    EXPECT_TRUE(watch.breaking);
}

} // namespace

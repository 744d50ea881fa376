#include "flash_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void flashSampleSize(int width, int height, int *sampleWidth, int *sampleHeight)
{
    if (width <= 0 || height <= 0) {
        *sampleWidth = 0;
        *sampleHeight = 0;
        return;
    }
    int longSide = std::max(width, height);
    if (longSide <= flashSampleLongSide) {
        *sampleWidth = width;
        *sampleHeight = height;
        return;
    }
    double scale = static_cast<double>(flashSampleLongSide) / longSide;
    *sampleWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    *sampleHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
}

int flashTicksBetween(double from, double to)
{
    double ticks = std::floor(to * flashTicksPerSecond) - std::floor(from * flashTicksPerSecond);
    if (ticks <= 0.0) {
        return 0;
    }
    return ticks >= flashTicksPerSecond ? flashTicksPerSecond : static_cast<int>(ticks);
}

void restartFlashWatch(FlashWatch *watch, int width, int height)
{
    startFlashCheck(&watch->check, width, height, flashTicksPerSecond);
    watch->width = width;
    watch->height = height;
}

FlashNews feedFlashWatch(FlashWatch *watch, const unsigned char *rgba, int ticks)
{
    if (ticks <= 0 || watch->width <= 0) {
        return FlashNews::none;
    }
    FlashSecond second;
    for (int n = 0; n < ticks; n++) {
        second = addFlashFrame(&watch->check, rgba, 4);
    }
    bool breaks = breaksFlashThresholds(second);
    if (breaks && !watch->breaking) {
        watch->breaking = true;
        watch->last = second;
        return FlashNews::breaks;
    }
    if (!breaks && watch->breaking && second.frames == flashTicksPerSecond) {
        watch->breaking = false;
        watch->last = second;
        return FlashNews::holds;
    }
    return FlashNews::none;
}

std::string flashNewsLine(FlashNews news, const FlashSecond &second)
{
    switch (news) {
    case FlashNews::none:
        break;
    case FlashNews::breaks: {
        char text[160];
        snprintf(text, sizeof text,
                 "flashes: %d general and %d red flashes in the last second on screen, over the thresholds "
                 "(at most 3 of each)",
                 second.general.flashes, second.red.flashes);
        return text;
    }
    case FlashNews::holds:
        return "flashes: the last second on screen is within the thresholds again";
    }
    return "";
}

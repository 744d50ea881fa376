#include "clock.h"

#include "music_clock.h"

#include <chrono>

int64_t systemClockNs()
{
    // The system clock is the one a time service steers (chrony, Windows
    // Time); a steady clock would count from each machine's own boot.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

double wallSeconds(int64_t nowNs, int64_t epochNs)
{
    // The difference is taken in whole nanoseconds, so t decades from the
    // epoch is still exact to a few nanoseconds as a double; seconds and
    // the rest apart keep the division exact too.
    int64_t since = nowNs - epochNs;
    int64_t whole = since / 1000000000;
    int64_t rest = since % 1000000000;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

double wallPictureSeconds(int64_t nowNs, int64_t epochNs, double period)
{
    return musicFoldedTime(wallSeconds(nowNs, epochNs), period);
}

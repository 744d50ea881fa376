#include "clock.h"

#include "music_clock.h"

#include <chrono>
#include <cmath>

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
    double t = wallSeconds(nowNs, epochNs);
    // An epoch years ahead would hand the shader a float that moves in
    // steps of minutes. Every drift comes round with each period and
    // nothing of the music plays before 0, so t is held within one period
    // below 0 as the fold holds it above, and the dusk moves smoothly.
    if (t < 0 && period > 0) {
        return t - std::ceil(t / period) * period;
    }
    return musicFoldedTime(t, period);
}

#include "sound_rate.h"

#include <cmath>

// The gap is closed within a few seconds, critically damped: the part of
// it taken off the rate (per second of gap), and how fast the learnt pace
// follows what is left (per second of gap, each second).
static constexpr double proportional = 2.0;
static constexpr double integral = 1.0;

double wallSoundGap(double heardSeconds, double wantedSeconds, double copySeconds)
{
    double gap = heardSeconds - wantedSeconds;
    if (heardSeconds < 0 || wantedSeconds < 0 || !(copySeconds > 0)) {
        return gap;
    }
    gap = std::fmod(gap, copySeconds);
    if (gap > copySeconds / 2) {
        gap -= copySeconds;
    } else if (gap <= -copySeconds / 2) {
        gap += copySeconds;
    }
    return gap;
}

static double clampRate(double ratio)
{
    return std::fmin(std::fmax(ratio, 1.0 - wallRateClamp), 1.0 + wallRateClamp);
}

WallRate wallRateStep(WallRate rate, double gapSeconds, double stepSeconds)
{
    if (!(stepSeconds > 0) || !std::isfinite(gapSeconds)) {
        return rate;
    }
    // A pause (a busy machine, a device that stalled) is not integrated as
    // if the gap had stood all that time.
    double step = std::fmin(stepSeconds, 0.1);
    // The learnt pace stands still while the rate is held back from closing
    // the gap, at the clamp or by the slew: run on meanwhile, it would carry
    // the rate past the clock once the gap is closed.
    double held = rate.ratio - 1.0;
    bool atClamp = std::fabs(held) >= wallRateClamp && (held < 0) == (gapSeconds > 0);
    double most = wallRateSlew * step;
    double towards = clampRate(rate.pace - proportional * gapSeconds) - rate.ratio;
    bool slewed = std::fabs(towards) > most && (towards < 0) == (gapSeconds > 0);
    if (!atClamp && !slewed) {
        rate.pace = clampRate(rate.pace - integral * gapSeconds * step);
    }
    double wanted = clampRate(rate.pace - proportional * gapSeconds);
    rate.ratio = clampRate(rate.ratio + std::fmin(std::fmax(wanted - rate.ratio, -most), most));
    return rate;
}

bool wallSoundSeeks(double gapSeconds, double sinceSeekSeconds)
{
    return std::fabs(gapSeconds) > wallSeekGapSeconds && sinceSeekSeconds >= wallSeekSettleSeconds;
}

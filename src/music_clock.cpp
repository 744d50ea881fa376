#include "music_clock.h"

#include <algorithm>
#include <cmath>

static constexpr double nsPerSecond = 1e9;
// Only the last second is fitted: long enough to average out a busy
// machine's late pulls, short enough that the pace follows a device that
// changes its own.
static constexpr uint64_t windowNs = 1'000'000'000;
// A device pulls every few tens of milliseconds; one that has not for half
// a second has stalled, and the line through its last readings says
// nothing of where it is now.
static constexpr uint64_t staleNs = 500'000'000;
// A device just opened fills its own buffers first, in pulls that come
// faster than it plays.
static constexpr uint64_t settleNs = 150'000'000;
static constexpr int fewestReadings = 4;
// The picture takes in only the newest reading each frame, so one drawn a
// few times a second has too few from the last second to fit: the fit then
// reaches back to this many of the newest, however old.
static constexpr int fewestInWindow = 8;
static constexpr uint64_t shortestSpanNs = 100'000'000;
// No device plays at a quarter off its rate: a fit that says so is
// following something else (a queue run dry, a burst of late pulls). A
// device starved by a busy machine can fall 10 % behind, and is still
// best followed as far as t may be steered.
static constexpr double widestPace = 0.25;
// t's own pace is held within 5 % of the system clock's.
static constexpr double steer = 0.05;

void musicClockStart(MusicClock *clock, double t, uint64_t nowNs)
{
    *clock = MusicClock{};
    clock->t = t;
    clock->lastNs = nowNs;
}

void musicClockObserve(MusicClock *clock, const MusicReading &reading)
{
    if (clock->count > 0 && reading.epoch != clock->epoch) {
        clock->count = 0;
        clock->first = 0;
    }
    if (clock->count == 0) {
        clock->epoch = reading.epoch;
        clock->epochSeenAt = reading.atNs;
    } else {
        int newest = (clock->first + clock->count - 1) % musicClockHistory;
        if (reading.atNs <= clock->atNs[newest]) {
            return;
        }
    }
    int slot = (clock->first + clock->count) % musicClockHistory;
    if (clock->count == musicClockHistory) {
        clock->first = (clock->first + 1) % musicClockHistory;
    } else {
        clock->count++;
    }
    clock->atNs[slot] = reading.atNs;
    clock->frame[slot] = reading.frame;
}

// Least squares through the chosen readings, in seconds and frames from the
// newest reading, so the sums keep their precision after a month.
struct Line {
    double frame; // at the newest reading
    double slope; // frames a second
    double spread;
    int used;
};

static Line fitLine(const MusicClock &clock, const bool *use, int newest)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < clock.count; i++) {
        if (!use[i]) {
            continue;
        }
        int slot = (clock.first + i) % musicClockHistory;
        double x = -static_cast<double>(clock.atNs[newest] - clock.atNs[slot]) / nsPerSecond;
        double y = static_cast<double>(clock.frame[slot] - clock.frame[newest]);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    Line line{0, 0, 0, static_cast<int>(n)};
    double det = n * sxx - sx * sx;
    if (n < fewestReadings || det <= 0) {
        return line;
    }
    line.slope = (n * sxy - sx * sy) / det;
    line.frame = (sy - line.slope * sx) / n;
    double squares = 0;
    for (int i = 0; i < clock.count; i++) {
        if (!use[i]) {
            continue;
        }
        int slot = (clock.first + i) % musicClockHistory;
        double x = -static_cast<double>(clock.atNs[newest] - clock.atNs[slot]) / nsPerSecond;
        double r =
            static_cast<double>(clock.frame[slot] - clock.frame[newest]) - (line.frame + line.slope * x);
        squares += r * r;
    }
    line.spread = std::sqrt(squares / n);
    return line;
}

bool musicClockFit(const MusicClock &clock, uint64_t nowNs, int rate, MusicFit *fit)
{
    if (clock.count == 0 || rate <= 0) {
        return false;
    }
    int newest = (clock.first + clock.count - 1) % musicClockHistory;
    uint64_t newestAt = clock.atNs[newest];
    if (nowNs > newestAt && nowNs - newestAt > staleNs) {
        return false;
    }
    // A device that fell more than that behind its rate between two
    // readings paused (the process or the server stopped, the machine
    // slept) and started again from where it stood: a line through
    // readings either side says nothing of either, and its first pulls
    // after refill buffers as a new stream's do.
    int after = 0;
    uint64_t settledAt = clock.epochSeenAt + settleNs;
    for (int i = clock.count - 1; i > 0; i--) {
        int slot = (clock.first + i) % musicClockHistory;
        int before = (clock.first + i - 1) % musicClockHistory;
        double lag = static_cast<double>(clock.atNs[slot] - clock.atNs[before]) / nsPerSecond -
                     static_cast<double>(clock.frame[slot] - clock.frame[before]) / rate;
        if (lag > static_cast<double>(staleNs) / nsPerSecond) {
            after = i;
            settledAt = std::max(settledAt, clock.atNs[slot] + settleNs);
            break;
        }
    }
    bool use[musicClockHistory];
    uint64_t oldestUsed = newestAt;
    for (int i = 0; i < clock.count; i++) {
        uint64_t at = clock.atNs[(clock.first + i) % musicClockHistory];
        bool recent = newestAt - at <= windowNs || i >= clock.count - fewestInWindow;
        use[i] = i >= after && at >= settledAt && recent;
        if (use[i] && at < oldestUsed) {
            oldestUsed = at;
        }
    }
    if (newestAt - oldestUsed < shortestSpanNs) {
        return false;
    }
    Line line = fitLine(clock, use, newest);
    if (line.used < fewestReadings) {
        return false;
    }
    // A pull that came late (a starved device thread) or a reading that
    // jumped lies far off the line: fitted again without it. A millisecond
    // of music is within the pulls' own jitter.
    double limit = std::fmax(2.5 * line.spread, 0.001 * rate);
    bool changed = false;
    for (int i = 0; i < clock.count; i++) {
        if (!use[i]) {
            continue;
        }
        int slot = (clock.first + i) % musicClockHistory;
        double x = -static_cast<double>(newestAt - clock.atNs[slot]) / nsPerSecond;
        double r =
            static_cast<double>(clock.frame[slot] - clock.frame[newest]) - (line.frame + line.slope * x);
        if (std::fabs(r) > limit) {
            use[i] = false;
            changed = true;
        }
    }
    if (changed) {
        line = fitLine(clock, use, newest);
        if (line.used < fewestReadings) {
            return false;
        }
    }
    double pace = line.slope / rate;
    if (!(std::fabs(pace - 1.0) <= widestPace)) {
        return false;
    }
    fit->atNs = newestAt;
    fit->frame = static_cast<double>(clock.frame[newest]) + line.frame;
    fit->framesPerSecond = line.slope;
    return true;
}

double musicClockCorrection(double gapSeconds)
{
    // Half a percent is not seen in motion, and clears the jitter of the
    // fit; a gap past 10 ms is closed faster, at 5 % off the device's pace
    // from 0.1 s, so the picture is back within a frame in a second or
    // two. Past 0.2 s it is twice that, which always reaches the 5 % the
    // system clock allows: a device a few percent fast that the picture
    // ran ahead of (stalled, then started again) is waited for at 95 %
    // of the system clock, not at its own pace less 5 %.
    constexpr double gentle = 0.005;
    constexpr double near = 0.01;
    constexpr double far = 0.1;
    double gap = std::fabs(gapSeconds);
    double correction = gap <= near
                            ? gap * gentle / near
                            : std::fmin(gentle + (gap - near) * (steer - gentle) / (far - near), 2 * steer);
    return gapSeconds < 0 ? -correction : correction;
}

bool musicClockJumps(double gapSeconds)
{
    // The music is the show's clock, so the picture moves, not the sound:
    // after a stall the music goes on from where it stopped, and the
    // picture, which stopped with it, does the same. Steered at 5 %, a
    // 3 s gap would take a minute, and 10 % at most would still take 30 s.
    return std::fabs(gapSeconds) > musicClockJumpSeconds;
}

double musicClockStep(MusicClock *clock, uint64_t nowNs, int rate)
{
    if (nowNs <= clock->lastNs) {
        return clock->t;
    }
    double step = static_cast<double>(nowNs - clock->lastNs) / nsPerSecond;
    uint64_t lastNs = clock->lastNs;
    uint64_t lastStepNs = clock->lastStepNs;
    clock->lastStepNs = nowNs - lastNs;
    clock->lastNs = nowNs;
    MusicFit fit;
    clock->locked = musicClockFit(*clock, nowNs, rate, &fit);
    if (!clock->locked) {
        // Fresh at the last step, then a pause in the pulls (none since,
        // or the newest the first after it), across one step far longer
        // than the one before: the whole process was held (stopped,
        // suspended), the device's thread with it, so the music stands
        // where it stopped; t waits there too rather than running on alone
        // and coming back. A picture drawn every few seconds takes such
        // steps every time, with the device pulling meanwhile.
        // With no reading yet there is no newest to look at.
        bool held = false;
        if (clock->count > 0) {
            int newest = (clock->first + clock->count - 1) % musicClockHistory;
            uint64_t newestAt = clock->atNs[newest];
            uint64_t seenAt = newestAt;
            bool paused = nowNs - newestAt > staleNs;
            if (!paused && clock->count > 1) {
                seenAt = clock->atNs[(newest + musicClockHistory - 1) % musicClockHistory];
                paused = newestAt - seenAt > staleNs;
            }
            uint64_t stepNs = nowNs - lastNs;
            held = paused && seenAt + staleNs >= lastNs && stepNs > staleNs && stepNs > 4 * lastStepNs;
        }
        if (!held) {
            clock->t += step;
        }
        return clock->t;
    }
    double pace = fit.framesPerSecond / rate;
    double since = static_cast<double>(static_cast<int64_t>(nowNs - fit.atNs)) / nsPerSecond;
    double music = musicEntrySeconds + (fit.frame + fit.framesPerSecond * since) / rate;
    double gap = music - (clock->t + step * pace);
    if (musicClockJumps(gap)) {
        clock->t = music;
        return clock->t;
    }
    // A picture drawn every few seconds would be carried past the music
    // and back, further each time: one step closes the gap at most.
    double most = std::fabs(gap) / step;
    double correction = std::fmin(std::fmax(musicClockCorrection(gap), -most), most);
    double speed = std::fmin(std::fmax(pace + correction, 1.0 - steer), 1.0 + steer);
    clock->t += step * speed;
    return clock->t;
}

double musicFoldPeriod(uint64_t copyFrames, int rate)
{
    if (copyFrames == 0 || rate <= 0) {
        return musicFoldLimitSeconds;
    }
    double copy = static_cast<double>(copyFrames) / rate;
    double copies = std::floor(musicFoldLimitSeconds / copy);
    return (copies < 1 ? 1 : copies) * copy;
}

double musicFoldedTime(double t, double period)
{
    double start = musicEntrySeconds + 1.0;
    if (period <= 0 || t < start + period) {
        return t;
    }
    return t - std::floor((t - start) / period) * period;
}

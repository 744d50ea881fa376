#include "music_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr uint64_t ms = 1000000;
constexpr uint64_t second = 1000 * ms;

// A device that plays at pace times its rate from system time startNs,
// pulling every `frames` frames (alternating with one more, as a resampler
// does); each pull is dated up to `jitter` late by a busy machine. The
// readings count the music from its entry, which plays at startNs.
struct Device {
    double pace;
    int frames;
    uint64_t jitterNs;
    uint64_t startNs;
    int64_t firstFrame = 0;
    uint32_t epoch = 1;
    int pulls = 0;
    uint64_t nextNs = 0;
    int64_t pulled = 0;
    uint32_t noise = 12345;

    // The frame really playing at system time nowNs.
    double playing(uint64_t nowNs) const
    {
        return firstFrame + (static_cast<double>(nowNs) - static_cast<double>(startNs)) / 1e9 * rate * pace;
    }

    // The newest reading at nowNs, if the device has pulled by then.
    bool reading(uint64_t nowNs, MusicReading *out)
    {
        if (nextNs == 0) {
            nextNs = startNs;
        }
        bool any = false;
        while (nextNs <= nowNs) {
            noise = noise * 1103515245 + 12345;
            uint64_t late = jitterNs == 0 ? 0 : (noise >> 8) % jitterNs;
            *out = MusicReading{nextNs + late, firstFrame + pulled, epoch};
            any = true;
            int chunk = frames + (pulls % 2);
            pulled += chunk;
            pulls++;
            nextNs = startNs + static_cast<uint64_t>(static_cast<double>(pulled) / (rate * pace) * 1e9);
        }
        return any;
    }
};

// Runs the clock frame by frame from system time 0 to endNs, the picture
// drawing every frameNs, feeding what the device reports. Checks every
// step: forward, and within 5 % of the system clock's. Returns the largest
// gap between t and the music playing, in seconds, from checkFromNs on.
double run(MusicClock *clock, Device *device, uint64_t fromNs, uint64_t endNs, uint64_t frameNs,
           uint64_t checkFromNs, const std::string &name, bool mayJump = false)
{
    double worst = 0;
    MusicReading reading{};
    for (uint64_t now = fromNs; now <= endNs; now += frameNs) {
        if (now >= device->startNs && device->reading(now, &reading) && reading.atNs <= now) {
            musicClockObserve(clock, reading);
        }
        double before = clock->t;
        uint64_t last = clock->lastNs;
        double t = musicClockStep(clock, now, rate);
        double step = t - before;
        double system = static_cast<double>(now - last) / 1e9;
        bool steered = step >= system * 0.95 - 1e-9 && step <= system * 1.05 + 1e-9;
        // A jump lands on the music (to within the fit's jitter).
        double landed = std::fabs(t - musicEntrySeconds - device->playing(now) / rate);
        EXPECT_TRUE(steered || (mayJump && landed < 0.005))
            << name << " at " << now / 1e9 << " s: a step of " << step << " s in " << system << " s";
        if (now >= checkFromNs) {
            double music = musicEntrySeconds + device->playing(now) / rate;
            worst = std::fmax(worst, std::fabs(t - music));
        }
    }
    return worst;
}

} // namespace

// Paces a few percent off (the disk driver's rounded sleeps), pulls that
// jitter with the machine's load and a resampler's uneven pulls, at a fast
// and a slow frame rate: once locked, t is within a few milliseconds of
// the music, every step forward and within 5 %.
// Before the device's first pull there is nothing to follow: t runs free
// with the system time, a frame at a time.
TEST(MusicClock, RunsFreeBeforeAnyReading)
{
    MusicClock clock;
    musicClockStart(&clock, 2.0, second);
    for (int i = 1; i <= 5; i++) {
        musicClockStep(&clock, second + i * 16 * ms, rate);
    }
    EXPECT_FALSE(clock.locked);
    EXPECT_NEAR(clock.t, 2.08, 1e-9);
}

TEST(MusicClock, FollowsTheMusicAtAnyPaceWithinFivePercent)
{
    struct {
        const char *name;
        double pace;
        int frames;
        uint64_t jitterNs;
        uint64_t frameNs;
    } cases[] = {
        {"on time", 1.0, 1024, 0, 16666667},
        {"100 ppm slow, busy", 0.9999, 1024, 8 * ms, 16666667},
        {"4.3 % slow, busy", 0.957, 1024, 8 * ms, 16666667},
        {"4.3 % fast, busy", 1.043, 1024, 8 * ms, 16666667},
        {"resampled, 20 fps", 1.0, 940, 5 * ms, 50 * ms},
        {"PulseAudio's long pulls", 1.002, 2048, 10 * ms, 16666667},
    };
    for (const auto &c : cases) {
        MusicClock clock;
        musicClockStart(&clock, 0, 0);
        Device device{c.pace, c.frames, c.jitterNs, static_cast<uint64_t>(6.02 * second)};
        double worst = run(&clock, &device, 0, 300 * second, c.frameNs, 20 * second, c.name);
        // Well within a device buffer (21 ms at 1024 frames).
        EXPECT_LT(worst, 0.008) << c.name;
        EXPECT_TRUE(clock.locked) << c.name;
    }
}

// A picture drawn a few times a second (a heavy show, a slow machine) sees
// only the newest reading each frame, fewer than four a second: it still
// follows the music, at any pace within 5 %, rather than running on the
// system's clock and drifting off by seconds. One drawn every few seconds
// is not carried past the music and back, further each time.
TEST(MusicClock, FollowsTheMusicWhenThePictureIsDrawnAFewTimesASecond)
{
    struct {
        const char *name;
        double pace;
        uint64_t frameNs;
    } cases[] = {
        {"2.5 fps", 1.0, 400 * ms},
        {"2.5 fps, 4.3 % fast", 1.043, 400 * ms},
        {"2.5 fps, 4.3 % slow", 0.957, 400 * ms},
        {"a frame every 5 s", 1.0, 5 * second},
        {"a frame every 10 s", 1.0, 10 * second},
    };
    for (const auto &c : cases) {
        MusicClock clock;
        musicClockStart(&clock, 0, 0);
        Device device{c.pace, 1024, 1 * ms, static_cast<uint64_t>(6.02 * second)};
        double worst = run(&clock, &device, 0, 1200 * second, c.frameNs, 600 * second, c.name);
        EXPECT_LT(worst, 0.008) << c.name;
        EXPECT_TRUE(clock.locked) << c.name;
    }
}

// Before any music the clock runs on the system's; the music's entry, a
// device that stops pulling, a queue run dry and a stream opened again
// each leave t running forward within 5 % and never follow a reading
// that cannot be right.
TEST(MusicClock, FollowsNoImplausibleReading)
{
    MusicClock clock;
    musicClockStart(&clock, 0, 0);
    Device device{1.01, 1024, 3 * ms, 6 * second};
    run(&clock, &device, 0, 5 * second, 16 * ms, 0, "before the entry");
    EXPECT_FALSE(clock.locked);
    EXPECT_NEAR(clock.t, 4.992, 1e-9) << "the system's clock";
    run(&clock, &device, 5008 * ms, 30 * second, 16 * ms, 30 * second, "entry");
    EXPECT_TRUE(clock.locked);

    // The device stops pulling: after half a second t runs free.
    uint64_t now = 30 * second;
    for (int i = 0; i < 100; i++) {
        now += 16 * ms;
        double before = clock.t;
        musicClockStep(&clock, now, rate);
        EXPECT_GE(clock.t - before, 0.016 * 0.95 - 1e-9);
        EXPECT_LE(clock.t - before, 0.016 * 1.05 + 1e-9);
    }
    EXPECT_FALSE(clock.locked) << "a stalled device";

    // Pulls go on but the frame stands still (a queue run dry): a pace of
    // nothing is no pace at all.
    for (int i = 0; i < 100; i++) {
        now += 16 * ms;
        musicClockObserve(&clock, MusicReading{now - ms, 123456, device.epoch});
        musicClockStep(&clock, now, rate);
    }
    EXPECT_FALSE(clock.locked) << "a frame that stands still";

    // A stream opened again where the picture is: its first pulls come in a
    // burst as it fills its buffers, and are not followed; then it locks.
    Device reopened{1.01, 1024, 3 * ms, now + 100 * ms};
    reopened.epoch = 2;
    reopened.firstFrame = static_cast<int64_t>((clock.t + 0.1 - musicEntrySeconds) * rate);
    for (int i = 0; i < 4; i++) {
        musicClockObserve(&clock,
                          MusicReading{now + 100 * ms + i * 100, reopened.firstFrame + i * 1024 * 4, 2});
    }
    double worst =
        run(&clock, &reopened, now + 16 * ms, now + 60 * second, 16 * ms, now + 30 * second, "reopened");
    EXPECT_TRUE(clock.locked);
    EXPECT_LT(worst, 0.008);
}

// One reading far off the line (a pull dated long after it happened) is
// left out of the fit, so it moves the picture by nothing one can see.
TEST(MusicClock, SetsAsideAReadingFarOffTheLine)
{
    MusicClock clock;
    musicClockStart(&clock, 0, 0);
    Device device{1.0, 1024, 2 * ms, 6 * second};
    run(&clock, &device, 0, 20 * second, 16 * ms, 20 * second, "settle");
    uint64_t now = 20 * second + 16 * ms;
    musicClockObserve(&clock, MusicReading{now - ms, static_cast<int64_t>(device.playing(now - 80 * ms)), 1});
    MusicFit fit;
    ASSERT_TRUE(musicClockFit(clock, now, rate, &fit));
    double fitted = fit.frame + fit.framesPerSecond * static_cast<double>(now - fit.atNs) / 1e9;
    EXPECT_NEAR(fitted, device.playing(now), 0.002 * rate) << "the fit moved by the late pull";
    double worst = run(&clock, &device, now, 30 * second, 16 * ms, now, "late pull");
    EXPECT_LT(worst, 0.005);
}

// A stream started afresh (a new place, a new device) is not followed on
// the strength of the old stream's readings, nor on its own first pulls,
// which come faster than it plays while it fills its buffers.
TEST(MusicClock, FollowsAStreamStartedAfreshOnlyOnceItHasSettled)
{
    MusicClock clock;
    musicClockStart(&clock, 0, 0);
    Device device{1.0, 1024, 0, 6 * second};
    run(&clock, &device, 0, 10 * second, 16 * ms, 10 * second, "first stream");
    MusicFit fit;
    ASSERT_TRUE(musicClockFit(clock, 10 * second, rate, &fit));

    // Back to the start of the song, on a new epoch, pulling at the
    // device's own pace.
    uint64_t at = 10 * second + 5 * ms;
    int64_t frame = 0;
    musicClockObserve(&clock, MusicReading{at, frame, 2});
    EXPECT_FALSE(musicClockFit(clock, at + ms, rate, &fit)) << "the old stream's readings";
    for (int i = 1; i <= 6; i++) {
        musicClockObserve(&clock, MusicReading{at + i * 21333 * 1000, frame + i * 1024, 2});
    }
    EXPECT_FALSE(musicClockFit(clock, at + 130 * ms, rate, &fit)) << "a stream that opened only just";
}

// Below a quarter second the gap is steered, every step within 5 % of the
// system clock's: a fifth of a second on a device a few percent off is
// caught up, and a device far behind (starved by a busy machine) is
// waited for at 95 % until the gap passes a quarter second.
TEST(MusicClock, SteersAGapUnderAQuarterSecondWithinFivePercent)
{
    struct {
        const char *name;
        double pace;
        double ahead;
        uint64_t endNs;
    } cases[] = {{"music 0.2 s behind on a device 4.3 % fast", 1.043, -0.2, 30 * second},
                 {"music 0.2 s ahead on a device 4.3 % slow", 0.957, 0.2, 30 * second},
                 {"a device 20 % slow", 0.8, 0, 7500 * ms}};
    for (const auto &c : cases) {
        MusicClock clock;
        musicClockStart(&clock, 0, 0);
        Device device{c.pace, 1024, 2 * ms, 6 * second};
        device.firstFrame = static_cast<int64_t>(c.ahead * rate);
        double worst = run(&clock, &device, 0, c.endNs, 16 * ms, 20 * second, c.name);
        if (c.endNs > 20 * second) {
            EXPECT_LT(worst, 0.008) << c.name;
        }
    }
}

TEST(MusicClock, JumpsOnlyPastAQuarterSecond)
{
    struct {
        double gap;
        bool jumps;
    } cases[] = {{0, false},     {0.1, false}, {-0.25, false}, {0.25, false},
                 {0.2501, true}, {-0.3, true}, {3, true},      {-30, true}};
    for (const auto &c : cases) {
        EXPECT_EQ(musicClockJumps(c.gap), c.jumps) << c.gap;
    }
}

// Apart by more than a quarter second, t takes the music's place at once,
// whichever side it is on: music that started late or early, a device that
// resumed late after its server stalled (t ran on meanwhile), and the whole
// process stopped for 3 s and 30 s with the device's thread (t waits where
// the music stood rather than running on and coming back).
TEST(MusicClock, TakesTheMusicsPlaceAcrossAWideGap)
{
    struct {
        const char *name;
        double ahead;      // music against the picture at the entry
        uint64_t silentNs; // then the device stops pulling for this long
        bool processHeld;  // and the picture is not drawn meanwhile
        bool pullsFirst;   // the device pulls before the picture's first step
    } cases[] = {
        {"music 2 s behind", -2.0, 0, false, false},
        {"music 1 s ahead", 1.0, 0, false, false},
        {"a server stalled for 3 s", 0, 3 * second, false, false},
        {"the process stopped for 3 s", 0, 3 * second, true, false},
        {"the process stopped for 30 s", 0, 30 * second, true, false},
        {"the process stopped for 3 s, the device first to pull after", 0, 3 * second, true, true},
    };
    for (const auto &c : cases) {
        MusicClock clock;
        musicClockStart(&clock, 0, 0);
        Device device{1.0, 1024, 2 * ms, 6 * second};
        device.firstFrame = static_cast<int64_t>(c.ahead * rate);
        // A wide gap is gone within a second of the entry; the entry's own
        // 40 ms is steered away in a few.
        uint64_t check = c.ahead != 0 ? 7 * second : 14 * second;
        double worst = run(&clock, &device, 0, 20 * second, 16 * ms, check, c.name, true);
        EXPECT_LT(worst, 0.008) << c.name << ": after the entry";
        if (c.silentNs == 0) {
            continue;
        }
        // The music resumes where it stopped: the device plays on from its
        // last frame, silentNs later.
        uint64_t resume = 20 * second + c.silentNs;
        Device resumed{1.0, 1024, 2 * ms, resume};
        resumed.firstFrame = static_cast<int64_t>(std::llround(device.playing(20 * second)));
        uint64_t from = 20 * second + 16 * ms;
        if (c.processHeld) {
            from = resume;
            MusicReading first;
            if (c.pullsFirst && resumed.reading(resume, &first)) {
                musicClockObserve(&clock, first);
            }
            musicClockStep(&clock, resume, rate);
            EXPECT_LT(std::fabs(clock.t - musicEntrySeconds - resumed.playing(resume) / rate), 0.05)
                << c.name << ": t ran on alone";
        }
        worst = run(&clock, &resumed, from, resume + 10 * second, 16 * ms, resume + second, c.name, true);
        EXPECT_LT(worst, 0.008) << c.name << ": within a second of the resume";
    }
}

// Thirty days in, the frame counts are past 32 bits and the system times
// large: the fit keeps its precision and t is held as closely as on day one.
TEST(MusicClock, HoldsTheMusicAsCloselyAfterThirtyDays)
{
    constexpr uint64_t day = 86400 * second;
    MusicClock clock;
    musicClockStart(&clock, 30 * 86400.0, 30 * day);
    Device device{1.01, 1024, 3 * ms, 30 * day + 6 * second};
    device.firstFrame = static_cast<int64_t>((30 * 86400.0 + 6.0 - musicEntrySeconds) * rate);
    double worst =
        run(&clock, &device, 30 * day, 30 * day + 60 * second, 16 * ms, 30 * day + 30 * second, "day 30");
    EXPECT_TRUE(clock.locked);
    EXPECT_LT(worst, 0.008);
}

TEST(MusicClock, CorrectsGentlyForASmallGapAndFasterForALargeOne)
{
    struct {
        double gap;
        double wanted;
    } cases[] = {
        {0.0, 0.0},  {0.004, 0.002}, {-0.004, -0.002}, {0.01, 0.005}, {-0.01, -0.005}, {0.055, 0.0275},
        {0.1, 0.05}, {-0.1, -0.05},  {0.2, 0.1},       {3.0, 0.1},    {-3.0, -0.1},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(musicClockCorrection(c.gap), c.wanted, 1e-12) << c.gap << " s";
    }
}

TEST(MusicFold, PeriodIsWholeCopiesOfTheMusic)
{
    struct {
        uint64_t copyFrames;
        int rate;
        double wanted;
    } cases[] = {
        {32 * 44100, 44100, 12800.0},  // the shipped music: 400 copies
        {60000, 48000, 12800.0},       // 1.25 s: 10240 copies
        {3 * 48000, 48000, 12798.0},   // 3 s: 4266 copies
        {20000 * 8000, 8000, 20000.0}, // longer than the limit: one copy
        {0, 48000, 12800.0},           // an empty song: the limit itself
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(musicFoldPeriod(c.copyFrames, c.rate), c.wanted, 1e-9) << c.copyFrames << " frames";
    }
}

// At day 30, just before and just after a fold: the music's place and
// every phase the shipped show draws from are where one frame's advance
// puts them, and each of the four floats the shader gets still moves in
// steps of at most 4 ms.
TEST(MusicFold, AtDayThirtyTheShowCrossesAFoldUnmoved)
{
    const double period = musicFoldPeriod(32 * 44100, 44100);
    const double start = musicEntrySeconds + 1.0;
    // The first fold after day 30, a frame either side of it.
    double fold = start + period * std::ceil((30 * 86400.0 - start) / period);
    double frame = 1.0 / 60;
    double before = musicFoldedTime(fold - frame, period);
    double after = musicFoldedTime(fold, period);
    EXPECT_GT(before, after + period - 1.0) << "a fold happens here";
    EXPECT_GE(after, start);
    EXPECT_LT(after, start + 1.0);

    auto wrap = [](double x, double by) { return x - by * std::floor(x / by); };
    // The shipped vertex stage's phases, from the four components it gets.
    auto phases = [&](double t) {
        float time[4] = {static_cast<float>(0.05 * static_cast<float>(t)), static_cast<float>(t),
                         static_cast<float>(t) + static_cast<float>(t), 3.0f * static_cast<float>(t)};
        double slow = time[0], y = time[1];
        double since = std::fmax(y - musicEntrySeconds, 0.0);
        double loops = std::floor(since / 32.0);
        return std::vector<double>{wrap(since, 32.0),
                                   wrap(slow * 0.3, 64.0),
                                   wrap(slow * 1.5, 64.0),
                                   wrap(wrap(y * 0.075, 64.0) + wrap(loops * 16.0 * 0.19, 64.0), 64.0),
                                   wrap(y * 0.2, 64.0),
                                   wrap(slow * 4.0, 64.0),
                                   wrap(slow * 9.0, 64.0),
                                   wrap(y * 0.9, 64.0),
                                   wrap(y * 5.0, 64.0),
                                   wrap(slow * 3.0, 1.0),
                                   wrap(time[2] * 0.5 - musicEntrySeconds, 32.0),
                                   wrap(time[3] / 3.0 - musicEntrySeconds, 32.0)};
    };
    // Each phase's advance over one frame, away from any fold.
    std::vector<double> a = phases(before), b = phases(after), a0 = phases(before - frame),
                        b0 = phases(before);
    const double periods[] = {32, 64, 64, 64, 64, 64, 64, 64, 64, 1, 32, 32};
    for (size_t i = 0; i < a.size(); i++) {
        double across = wrap(b[i] - a[i] + periods[i] / 2, periods[i]) - periods[i] / 2;
        double usual = wrap(b0[i] - a0[i] + periods[i] / 2, periods[i]) - periods[i] / 2;
        EXPECT_NEAR(across, usual, 0.005) << "phase " << i;
    }

    // The floats' steps, where they are largest: just before a fold.
    double t = start + period - frame;
    float now[4] = {static_cast<float>(0.05 * t), static_cast<float>(t), static_cast<float>(2 * t),
                    static_cast<float>(3 * t)};
    for (int i = 0; i < 4; i++) {
        EXPECT_LE(std::nextafter(now[i], 1e30f) - now[i], 0.004f) << "component " << i;
    }
    EXPECT_EQ(musicFoldedTime(100.0, period), 100.0) << "unfolded at first";
}

#pragma once

#include <cstdint>

// Where the picture's t stands when the music's first frame plays: the
// shipped show's vertex stage works out the music's place from this.
inline constexpr double musicEntrySeconds = 6.04;

// The longest run of t before it folds back by whole copies of the music;
// a whole number of periods of every drift in the shipped show, and short
// enough that 3 t as a float still moves in steps under 4 ms.
inline constexpr double musicFoldLimitSeconds = 12800.0;

// One reading of the device, taken on its thread just before a pull: when
// (SDL_GetTicksNS) and which frame of the music was playing then, counted
// from the music's entry (negative while the silence before it plays).
// epoch changes whenever the stream starts afresh (a new device, a new
// place), so readings from before are never mixed with those after.
struct MusicReading {
    uint64_t atNs;
    int64_t frame;
    uint32_t epoch;
};

// Readings kept for the fit: more than a busy machine's frames in two
// seconds.
inline constexpr int musicClockHistory = 64;

// The picture's clock, carried from frame to frame. Plain data: every
// decision is made by the functions below from what they are handed.
struct MusicClock {
    double t;            // seconds, never folded
    uint64_t lastNs;     // the system time of the last step
    uint64_t lastStepNs; // and how long that step was
    // Readings of the current epoch, oldest first from `first`.
    uint64_t atNs[musicClockHistory];
    int64_t frame[musicClockHistory];
    int count;
    int first;
    uint32_t epoch;
    uint64_t epochSeenAt; // when the first reading of this epoch came in
    bool locked;          // whether the last step followed the music
};

// Starts the clock at t seconds at system time nowNs, running free.
void musicClockStart(MusicClock *clock, double t, uint64_t nowNs);

// Takes a reading in; one seen before is ignored, and one of a new epoch
// forgets the old ones. Music that stops or goes away sends none: its last
// readings go stale, and t runs free.
void musicClockObserve(MusicClock *clock, const MusicReading &reading);

// The fitted line through the plausible readings: the music's frame at
// system time atNs and frames per second of system time. False while there
// is nothing to follow: too few readings, a stream that opened (or resumed
// after a pause of its music) only just, a device that has not pulled for
// a while, or a pace beyond 25 % of rate.
struct MusicFit {
    uint64_t atNs;
    double frame;
    double framesPerSecond;
};
bool musicClockFit(const MusicClock &clock, uint64_t nowNs, int rate, MusicFit *fit);

// How much faster than the system clock t should run to close a gap of
// gapSeconds (the music ahead is positive): by at most 0.5 % within 10 ms,
// rising to 5 % for a gap of a tenth of a second and 10 % from 0.2 s (the
// step's own clamp to 5 % off the system clock then decides).
double musicClockCorrection(double gapSeconds);

// A gap wider than this (a stall, a late resume, a suspend) is not
// steered away over minutes: t takes the music's place at once.
inline constexpr double musicClockJumpSeconds = 0.25;

// Whether a gap of gapSeconds between the music and t is closed by t
// taking the music's place rather than by the steer.
bool musicClockJumps(double gapSeconds);

// Advances t to system time nowNs and returns it: at the music's pace,
// steered towards the music's place, when the readings can be followed,
// else at the system clock's. Steered, t never steps back and steps
// between 95 % and 105 % of the system clock's step; across a gap that
// musicClockJumps, it is set to the music's place, back or ahead.
double musicClockStep(MusicClock *clock, uint64_t nowNs, int rate);

// The fold's period: the most whole copies of the music (copyFrames at
// rate) that fit in musicFoldLimitSeconds, at least one. A song with no
// frames has no place to keep: t still folds, by musicFoldLimitSeconds.
double musicFoldPeriod(uint64_t copyFrames, int rate);

// The t the shader sees: once t reaches a second past the music's entry
// and one period more, it is folded back by whole periods to within one
// period of that second, so the uniform's floats stay small and the music's
// place (t less the entry, modulo a copy) is the same either side.
double musicFoldedTime(double t, double period);

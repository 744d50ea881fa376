#pragma once

// The decisions that hold the wall's music to its clock, apart from the
// device: the gap between what is heard and where the clock stands in, the
// stream's playback rate or a re-seek out.

// The farthest the stream's rate is moved off the music's own. Sound cards
// are a few hundred parts in a million apart; SDL's disk driver, at the
// timescales the tests run it, plays 4.5 % slow and 4.1 % fast here, and
// this has to hold it with room to spare.
inline constexpr double wallRateClamp = 0.06;

// How fast the rate may move, per second: a glide of a third of a
// semitone a second at most, heard only while a device's pace is learnt.
inline constexpr double wallRateSlew = 0.02;

// A gap wider than this is closed by one faded re-seek, not by rate.
inline constexpr double wallSeekGapSeconds = 0.25;

// After a re-seek the device is given this long to play the new place
// before a gap counts again.
inline constexpr double wallSeekSettleSeconds = 0.5;

// The controller's state, carried from reading to reading by the sound's
// owner: the ratio the stream plays at, and the one that would hold the
// device's pace on the clock with no gap, as learnt so far.
struct WallRate {
    double ratio;
    double pace;
};

// A device not yet heard: its own rate.
inline constexpr WallRate wallRateStart = {1.0, 1.0};

// The place heard less the place the clock wants, both in seconds from the
// music's entry, folded into half a copy either side (the music loops every
// copySeconds); before the entry they are compared as they are.
double wallSoundGap(double heardSeconds, double wantedSeconds, double copySeconds);

// The next rate after a reading whose gap (the music ahead is positive)
// came stepSeconds after the last one: the learnt pace less a part of the
// gap, moved towards by at most wallRateSlew a second, within the clamp.
// The pace learns from the gap only while the rate is free to close it.
WallRate wallRateStep(WallRate rate, double gapSeconds, double stepSeconds);

// Whether to re-seek now: the gap is wider than wallSeekGapSeconds, and the
// last re-seek (or the start) has had its wallSeekSettleSeconds.
bool wallSoundSeeks(double gapSeconds, double sinceSeekSeconds);

#pragma once

#include <cstdint>

// The wall's time: every machine of a wall works out the same t from its
// own system clock, which a time service keeps to one server, and the
// epoch every machine is given. Nothing passes between the machines.

// The epoch a wall takes when none is given: 2026-01-01 00:00:00 UTC.
inline constexpr int64_t wallDefaultEpochSeconds = 1767225600;

// The system clock: nanoseconds since 1970-01-01 UTC, as the machine's time service keeps it.
int64_t systemClockNs();
// The wall's t, unfolded, at system time nowNs for a wall whose epoch is epochNs.
double wallSeconds(int64_t nowNs, int64_t epochNs);

// The t the shader sees at system time nowNs: wallSeconds folded as the
// show folds its own t, by period (musicFoldPeriod of the wall's song);
// before the epoch, folded likewise to within one period below 0.
double wallPictureSeconds(int64_t nowNs, int64_t epochNs, double period);

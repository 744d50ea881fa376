#pragma once

#include <cstdint>

// With --sound: opens the default playback device for the music and starts it
// where the wall's clock stands. False after writing the show's message for
// the same failure.
bool startWallSound(int64_t epochNs);
// Once a frame, on the main thread: keeps the music the device plays on the wall's clock.
void followWallSound();
// On every way out, before the process ends.
void endWallSound();

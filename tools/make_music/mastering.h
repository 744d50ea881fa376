#pragma once

#include "voices.h"

#include <cstdint>
#include <vector>

// Widens the composed loop, brings it to its loudness under a soft ceiling
// and returns it as interleaved 16-bit stereo samples. Widens mix in place.
std::vector<int16_t> masterMix(Mix *mix);

#pragma once

#include <cstdint>
#include <vector>

// The bytes of a PCM WAV file holding samples, interleaved 16-bit stereo at
// the loop's rate.
std::vector<unsigned char> wavFile(const std::vector<int16_t> &samples);

// Writes data to path whole or not at all: under a temporary name beside it,
// renamed into place (a device or a pipe is written in place), following a
// symbolic link to where it points. On failure, says so on standard error as
// "make_music: cannot ACTION PATH: REASON" and returns false.
bool writeWhole(const char *path, const std::vector<unsigned char> &data);

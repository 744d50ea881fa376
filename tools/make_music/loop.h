#pragma once

// The loop's format and tempo, shared by the instruments, the filters and
// the mastering: 44.1 kHz, 120 BPM, 16 bars of 4/4, 32 s.
constexpr int rate = 44100;
constexpr double bpm = 120.0;
constexpr double beat = 60.0 / bpm;
constexpr int bars = 16;
constexpr int frames = static_cast<int>(bars * 4 * beat * rate);
constexpr double pi = 3.14159265358979323846;

#pragma once

#include <vector>

// The loop as it is composed, one sample a frame per side. Every voice adds
// into it, wrapping round its end, so the tails of the last notes ring on
// into the first bar; the mastering then reads it. Lives for the program.
struct Mix {
    std::vector<double> left, right;
};
extern Mix mix;

// The voices. start is in beats from the loop's start, beats a length in
// beats, note a MIDI note number, pan from -1 (left) to 1 (right). Each
// voice's noise comes from one fixed sequence, so the order of the calls is
// part of the music.
void kick(double start, double level);
void hat(double start, double level, double pan, double decay);
void clap(double start, double level);
void pluck(double start, int note, double level, double pan, double decay);
void bass(double start, double beats, int note, double level);
void pad(double start, double beats, const int *notes, int count, double level);
void lead(double start, double beats, int note, double level);

#include "voices.h"

#include "filters.h"
#include "loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

Mix mix = {std::vector<double>(frames), std::vector<double>(frames)};

// Adds a sample at frame, panned (-1 left .. 1 right) with constant power,
// wrapping round.
static void add(long frame, double value, double pan)
{
    long i = ((frame % frames) + frames) % frames;
    mix.left[i] += value * std::sqrt(0.5 * (1.0 - pan));
    mix.right[i] += value * std::sqrt(0.5 * (1.0 + pan));
}

static long at(double beats)
{
    return std::lround(beats * beat * rate);
}

static double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A small deterministic noise source.
static uint32_t noiseState = 0x9e3779b9u;
static double noise()
{
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return noiseState / 2147483648.0 - 1.0;
}

void kick(double start, double level)
{
    int length = static_cast<int>(0.4 * rate);
    double phase = 0.0;
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double hz = 48.0 + 90.0 * std::exp(-t * 28.0);
        phase += 2.0 * pi * hz / rate;
        double click = std::exp(-t * 300.0) * 0.3;
        add(at(start) + i, level * (std::sin(phase) * std::exp(-t * 7.5) + click * std::sin(phase * 3.0)),
            0.0);
    }
}

// Noise shaped the way metal rings: between about 6 and 12 kHz, nothing
// near the top of the band.
void hat(double start, double level, double pan, double decay)
{
    Biquad low = highPass(6500.0, 0.7), high1 = lowPass(11000.0, 0.7), high2 = lowPass(12000.0, 0.7);
    int length = static_cast<int>(5.0 / decay * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        add(at(start) + i, level * high2(high1(low(noise()))) * std::exp(-t * decay), pan);
    }
}

// A clap: a few quick bursts of mid-band noise, then a short tail.
void clap(double start, double level)
{
    Biquad band = highPass(900.0, 0.8), top = lowPass(5000.0, 0.8);
    int length = static_cast<int>(0.3 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double bursts = t < 0.03 ? std::exp(-std::fmod(t, 0.01) * 300.0) : std::exp(-(t - 0.03) * 18.0);
        double v = top(band(noise())) * bursts;
        add(at(start) + i, level * v, -0.15);
        add(at(start) + i + static_cast<long>(0.011 * rate), level * 0.6 * v, 0.5);
    }
}

// A soft plucked string: a few decaying harmonics.
void pluck(double start, int note, double level, double pan, double decay)
{
    double hz = midiToHz(note);
    int length = static_cast<int>(2.0 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double attack = std::min(1.0, t * 400.0);
        double v = 0.0;
        for (int h = 1; h <= 4; h++) {
            v += std::sin(2.0 * pi * hz * h * t) * std::exp(-t * decay * h) / h;
        }
        add(at(start) + i, level * attack * v, pan);
    }
}

void bass(double start, double beats, int note, double level)
{
    double hz = midiToHz(note);
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(0.08 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double envelope =
            std::min(1.0, t * 200.0) * (i < hold ? 1.0 : std::exp(-(i - hold) / (0.012 * rate)));
        double v = std::sin(2.0 * pi * hz * t) + 0.35 * std::sin(4.0 * pi * hz * t) +
                   0.15 * std::sin(6.0 * pi * hz * t);
        add(at(start) + i, level * envelope * v * (0.75 + 0.25 * std::exp(-t * 8.0)), 0.0);
    }
}

// Slow chord tones, each a pair of voices detuned apart and set wide, that
// swell over the chord and ring on.
void pad(double start, double beats, const int *notes, int count, double level)
{
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(1.5 * rate);
    for (int n = 0; n < count; n++) {
        double hz = midiToHz(notes[n]);
        for (int i = 0; i < length; i++) {
            double t = static_cast<double>(i) / rate;
            double swell = std::min(1.0, t / 0.8);
            double release = i < hold ? 1.0 : std::exp(-(i - hold) / (0.4 * rate));
            double e = level * swell * release;
            add(at(start) + i, e * std::sin(2.0 * pi * hz * 0.996 * t + n), -1.0);
            add(at(start) + i, e * std::sin(2.0 * pi * hz * 1.004 * t + 2 * n), 1.0);
        }
    }
}

// A bright lead: the first eight harmonics of a saw (all below 5 kHz), two
// voices detuned to either side.
void lead(double start, double beats, int note, double level)
{
    double hz = midiToHz(note);
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(0.15 * rate);
    for (int side = 0; side < 2; side++) {
        double detune = side == 0 ? 0.995 : 1.005;
        for (int i = 0; i < length; i++) {
            double t = static_cast<double>(i) / rate;
            double envelope =
                std::min(1.0, t * 60.0) * (i < hold ? 1.0 : std::exp(-(i - hold) / (0.04 * rate)));
            double v = 0.0;
            for (int h = 1; h <= 8; h++) {
                v += std::sin(2.0 * pi * hz * detune * h * t) / h;
            }
            add(at(start) + i, level * envelope * v, side == 0 ? -0.9 : 0.9);
        }
    }
}

// Composes the presentation's music and writes it as a 16-bit stereo WAV.
//
// Everything is computed from fixed numbers, so the file comes out the same
// bit for bit on every run. The piece is 12 bars at 120 BPM (24 s). Every
// note is written into a circular buffer, so the tails of the last notes
// (the pad's release, the reverb-like echoes) wrap round into the first
// bar: played as a loop, the join is just another point in the music.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr double bpm = 120.0;
constexpr double beat = 60.0 / bpm;
constexpr int bars = 12;
constexpr int frames = static_cast<int>(bars * 4 * beat * rate);
constexpr double pi = 3.14159265358979323846;

std::vector<double> left(frames), right(frames);

// Adds a mono sample at frame, panned (-1 left .. 1 right), wrapping round.
void add(long frame, double value, double pan)
{
    long i = ((frame % frames) + frames) % frames;
    left[i] += value * std::sqrt(0.5 * (1.0 - pan));
    right[i] += value * std::sqrt(0.5 * (1.0 + pan));
}

double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A small deterministic noise source for the hats.
uint32_t noiseState = 0x9e3779b9u;
double noise()
{
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return noiseState / 2147483648.0 - 1.0;
}

long at(double beats)
{
    return std::lround(beats * beat * rate);
}

void kick(double start)
{
    int length = static_cast<int>(0.35 * rate);
    double phase = 0.0;
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double hz = 45.0 + 75.0 * std::exp(-t * 30.0);
        phase += 2.0 * pi * hz / rate;
        add(at(start) + i, 0.9 * std::sin(phase) * std::exp(-t * 9.0), 0.0);
    }
}

void hat(double start, double level, double pan)
{
    int length = static_cast<int>(0.06 * rate);
    double previous = 0.0;
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double n = noise();
        // A first difference keeps only the hiss.
        add(at(start) + i, level * (n - previous) * std::exp(-t * 70.0), pan);
        previous = n;
    }
}

// A soft plucked string: a few decaying harmonics.
void pluck(double start, int note, double level, double pan, double decay)
{
    double hz = midiToHz(note);
    int length = static_cast<int>(2.5 * rate);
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

void bass(double start, double beats, int note)
{
    double hz = midiToHz(note);
    int length = static_cast<int>((beats * beat + 0.08) * rate);
    int hold = static_cast<int>(beats * beat * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double envelope =
            std::min(1.0, t * 200.0) * (i < hold ? 1.0 : std::exp(-(i - hold) / (0.015 * rate)));
        double v = std::sin(2.0 * pi * hz * t) + 0.35 * std::sin(4.0 * pi * hz * t) +
                   0.12 * std::sin(6.0 * pi * hz * t);
        add(at(start) + i, 0.32 * envelope * v * (0.8 + 0.2 * std::exp(-t * 6.0)), 0.0);
    }
}

// Slow, detuned chord tones that swell over two bars and ring on.
void pad(double start, const int *notes, int count)
{
    int hold = static_cast<int>(8 * beat * rate);
    int length = hold + static_cast<int>(2.0 * rate);
    for (int n = 0; n < count; n++) {
        double hz = midiToHz(notes[n]);
        double pan = -0.6 + 1.2 * n / (count - 1);
        for (int i = 0; i < length; i++) {
            double t = static_cast<double>(i) / rate;
            double swell = std::min(1.0, t / 1.2);
            double release = i < hold ? 1.0 : std::exp(-(i - hold) / (0.5 * rate));
            double v = std::sin(2.0 * pi * hz * 0.997 * t) + std::sin(2.0 * pi * hz * 1.003 * t);
            add(at(start) + i, 0.045 * swell * release * v, pan);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_music OUT.wav\n");
        return 2;
    }

    // Two bars a chord, in A minor: Am F C G Dm E.
    struct Chord {
        int root;
        int tones[4];
    };
    const Chord chords[6] = {
        {45, {57, 60, 64, 69}}, {41, {57, 60, 65, 69}}, {48, {55, 60, 64, 67}},
        {43, {55, 59, 62, 67}}, {50, {57, 62, 65, 69}}, {40, {56, 59, 64, 68}},
    };
    const int arpeggio[8] = {0, 2, 1, 3, 2, 1, 3, 2};
    const double bassRhythm[6][2] = {{0, 1.5}, {1.5, 1.0}, {2.5, 0.5}, {3.0, 0.5}, {3.5, 0.5}, {0, 0}};

    for (int bar = 0; bar < bars; bar++) {
        const Chord &chord = chords[bar / 2 % 6];
        double bar0 = bar * 4.0;
        if (bar % 2 == 0) {
            pad(bar0, chord.tones, 4);
        }
        for (int b = 0; b < 4; b++) {
            if (b % 2 == 0 || (bar % 4 == 3 && b == 3)) {
                kick(bar0 + b);
            }
            hat(bar0 + b + 0.5, 0.16, 0.35);
            hat(bar0 + b + 0.75, 0.07, -0.35);
        }
        for (int k = 0; k < 5; k++) {
            bass(bar0 + bassRhythm[k][0], bassRhythm[k][1], chord.root + (k == 3 ? 12 : 0));
        }
        // The arpeggio climbs an octave in the second half of the piece.
        int lift = bar >= 6 ? 12 : 0;
        for (int step = 0; step < 8; step++) {
            int note = chord.tones[arpeggio[(step + bar) % 8]] + lift;
            double pan = step % 2 == 0 ? -0.4 : 0.4;
            pluck(bar0 + step * 0.5, note, 0.11, pan, 3.0);
            // A quieter echo three eighths later, on the other side.
            pluck(bar0 + step * 0.5 + 0.75, note, 0.04, -pan, 4.0);
        }
    }

    // Scale to 0.89 of full scale (-1 dBFS) so no sample clips.
    double peak = 0.0;
    for (int i = 0; i < frames; i++) {
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    double gain = 0.89 / peak;
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        samples[2 * i] = static_cast<int16_t>(std::lround(left[i] * gain * 32767.0));
        samples[2 * i + 1] = static_cast<int16_t>(std::lround(right[i] * gain * 32767.0));
    }

    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [&](uint32_t v) {
        unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        fwrite(b, 1, 4, out);
    };
    auto u16 = [&](uint16_t v) {
        unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
        fwrite(b, 1, 2, out);
    };
    fwrite("RIFF", 1, 4, out);
    u32(36 + dataBytes);
    fwrite("WAVEfmt ", 1, 8, out);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, out);
    u32(dataBytes);
    for (int16_t s : samples) {
        u16(static_cast<uint16_t>(s));
    }
    return fclose(out) == 0 ? 0 : 1;
}

// Composes the presentation's music and writes it as a 16-bit stereo WAV.
//
// Everything is computed from fixed numbers, so the file comes out the same
// bit for bit on every run. Every note is written into a circular buffer, so
// the tails of the last notes (the pad's release, the echoes) wrap round
// into the first bar: played as a loop, the join is just another point in
// the music.
//
// The map the picture follows (assets/shader.frag keeps the same numbers):
// 120 BPM, 4/4, a bar every 2 s, 16 bars, 32 s a loop. The program starts
// the music about 6.04 s after start-up and loops whole copies, so the
// position in the music is mod(t - 6.04, 32).
//   Bars 0-7, "moor": Am F C G, two bars each. Kick on beats 1 and 3, hats
//   on the off-beats, a slow pad, a plucked arpeggio with a ping-pong echo.
//   Bars 8-15, "storm": Dm Am F E, a bar each, twice. Kick on every beat,
//   a clap on 2 and 4, open hats, a sixteenth-note bass and a saw lead.
//
// The score is here; the instruments are in voices.cpp, the widening and
// loudness in mastering.cpp, and the WAV and its safe write in wav_file.cpp.
#include "mastering.h"
#include "voices.h"
#include "wav_file.h"

#include <cstdio>

static void compose()
{
    struct Chord {
        int root;
        int tones[4];
    };
    // The moor: Am F C G.
    const Chord moor[4] = {
        {45, {57, 60, 64, 69}}, {41, {57, 60, 65, 69}}, {48, {55, 60, 64, 67}}, {43, {55, 59, 62, 67}}};
    // The storm: Dm Am F E.
    const Chord storm[4] = {
        {38, {57, 62, 65, 69}}, {45, {57, 60, 64, 69}}, {41, {57, 60, 65, 69}}, {40, {56, 59, 64, 68}}};
    const int arpeggio[8] = {0, 2, 1, 3, 2, 1, 3, 2};
    // The lead's figure over each storm bar, in eighths from the chord's top.
    const int figure[8] = {0, -2, 0, 3, 5, 3, 0, -5};

    for (int bar = 0; bar < 8; bar++) {
        const Chord &chord = moor[bar / 2];
        double bar0 = bar * 4.0;
        if (bar % 2 == 0) {
            pad(bar0, 8.0, chord.tones, 4, 0.040);
        }
        kick(bar0, 0.8);
        kick(bar0 + 2.0, 0.7);
        for (int b = 0; b < 4; b++) {
            hat(bar0 + b + 0.5, 0.10, 0.4, 60.0);
            hat(bar0 + b + 0.25, 0.035, -0.5, 90.0);
            hat(bar0 + b + 0.75, 0.035, -0.5, 90.0);
        }
        bass(bar0, 1.5, chord.root, 0.30);
        bass(bar0 + 2.0, 1.5, chord.root, 0.26);
        for (int step = 0; step < 8; step++) {
            int note = chord.tones[arpeggio[(step + bar) % 8]] + 12;
            double pan = step % 2 == 0 ? -0.85 : 0.85;
            pluck(bar0 + step * 0.5, note, 0.09, pan, 3.0);
            // The echo three eighths later, on the other side.
            pluck(bar0 + step * 0.5 + 0.75, note, 0.04, -pan, 4.0);
        }
    }
    for (int bar = 8; bar < 16; bar++) {
        const Chord &chord = storm[bar % 4];
        double bar0 = bar * 4.0;
        pad(bar0, 4.0, chord.tones, 4, 0.030);
        for (int b = 0; b < 4; b++) {
            kick(bar0 + b, 0.85);
            if (b % 2 == 1) {
                clap(bar0 + b, 0.30);
            }
            hat(bar0 + b + 0.5, 0.11, 0.45, 18.0);
            hat(bar0 + b + 0.25, 0.04, -0.45, 80.0);
            hat(bar0 + b + 0.75, 0.04, -0.45, 80.0);
        }
        for (int s = 0; s < 16; s++) {
            bass(bar0 + s * 0.25, 0.2, chord.root + (s % 4 == 2 ? 12 : 0), 0.24);
        }
        for (int e = 0; e < 8; e++) {
            lead(bar0 + e * 0.5, 0.4, chord.tones[3] + 12 + figure[(e + bar) % 8],
                 bar % 2 == 0 ? 0.045 : 0.038);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_music OUT.wav\n");
        return 2;
    }
    compose();
    return writeWhole(argv[1], wavFile(masterMix(&mix))) ? 0 : 1;
}

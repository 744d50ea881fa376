// Times the music texture's work a frame (spectrumAt: the analysis steps it
// needs, the smoothing and the bytes) over the shipped song played through
// at a frame rate, and the frames after a seek, which recompute every step
// the smoothing remembers. Usage: spectrum_bench WAV [FPS]
#include "music_spectrum.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

static double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

static void summary(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    printf("%-34s %7zu frames  median %7.1f us  p99 %7.1f us  longest %7.1f us\n", what, n, times[n / 2],
           times[n * 99 / 100], times[n - 1]);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: spectrum_bench WAV [FPS]\n", stderr);
        return 2;
    }
    double fps = argc > 2 ? atof(argv[2]) : 60.0;
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(argv[1], &spec, &data, &length) || !spectrumSetDecodedSong(spec, data, length)) {
        fprintf(stderr, "spectrum_bench: cannot take %s: %s\n", argv[1], SDL_GetError());
        return 1;
    }
    double copy = static_cast<double>(length) / SDL_AUDIO_FRAMESIZE(spec) / spec.freq;
    SDL_free(data);
    uint8_t texels[2 * spectrumWidth];
    unsigned checksum = 0;
    std::vector<double> played, seeks;
    // Two copies through, as a show plays it (the loop's turn included).
    for (long frame = 0; frame < static_cast<long>(2 * copy * fps); frame++) {
        auto start = std::chrono::steady_clock::now();
        spectrumAt(frame / fps, texels);
        played.push_back(microseconds(std::chrono::steady_clock::now() - start));
        checksum += texels[frame % 512];
    }
    // A seek every frame, to places far apart: the worst a studio's author
    // can ask for.
    for (int i = 0; i < 500; i++) {
        auto start = std::chrono::steady_clock::now();
        spectrumAt(1.0 + std::fmod(i * 7.919, copy - 1.0), texels);
        seeks.push_back(microseconds(std::chrono::steady_clock::now() - start));
        checksum += texels[i % 512];
    }
    char what[64];
    snprintf(what, sizeof what, "played through at %g fps", fps);
    summary(what, played);
    summary("a seek every frame", seeks);
    printf("(checksum %u)\n", checksum);
    spectrumClear();
    return 0;
}

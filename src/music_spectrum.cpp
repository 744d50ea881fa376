#include "music_spectrum.h"

#include "music_song.h"

#include <SDL3/SDL.h>
#include <kiss_fftr.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The analysis, owned by the render thread from a song's load until the
// next one. Each step's magnitudes are kept by the frame it ends at, so a frame
// needs at most one new step, and a seek recomputes only the steps the
// smoothing remembers.
struct Spectrum {
    std::vector<float> mono;
    int64_t frames;
    int rate;
    int64_t stepFrames;
    kiss_fftr_cfg fft;
    float window[spectrumFftSize];
    float input[spectrumFftSize];
    kiss_fft_cpx output[spectrumWidth + 1];
    // Magnitudes of the remembered steps, each held with the frame it ends at.
    float steps[spectrumSmoothingSteps][spectrumWidth];
    int64_t stepHeld[spectrumSmoothingSteps];
    // The smoothed magnitudes at the step ending at frame smoothedStep.
    float smoothed[spectrumWidth];
    int64_t smoothedStep; // the frame that step ends at
    float latest[spectrumWidth];
};
static Spectrum spectrum = {{}, 0, 0, 1, nullptr, {}, {}, {}, {}, {}, {}, INT64_MIN, {}};

static constexpr float smoothing = 0.8f;
static constexpr double minDecibels = -100.0;
static constexpr double maxDecibels = -30.0;
static constexpr int64_t noStep = INT64_MIN;
static constexpr double pi = 3.14159265358979323846;

// The mono mix at frame at from the entry: silence before it, the song
// looping after it.
static float sampleAt(int64_t at)
{
    return at < 0 ? 0.0f : spectrum.mono[static_cast<size_t>(at % spectrum.frames)];
}

// |X[k]| / N of the windowed block of samples ending just before frame end.
static void magnitudesEndingAt(int64_t end, float *magnitudes)
{
    int64_t start = end - spectrumFftSize;
    for (int i = 0; i < spectrumFftSize; i++) {
        spectrum.input[i] = sampleAt(start + i) * spectrum.window[i];
    }
    kiss_fftr(spectrum.fft, spectrum.input, spectrum.output);
    for (int k = 0; k < spectrumWidth; k++) {
        float re = spectrum.output[k].r, im = spectrum.output[k].i;
        magnitudes[k] = std::sqrt(re * re + im * im) / spectrumFftSize;
    }
}

// The magnitudes of the step ending at frame key, the index-th step of a
// copy (negative ones lie in the copy before).
static const float *stepMagnitudes(int64_t key, int64_t index)
{
    int slot = static_cast<int>(((index % spectrumSmoothingSteps) + spectrumSmoothingSteps) %
                                spectrumSmoothingSteps);
    if (spectrum.stepHeld[slot] != key) {
        magnitudesEndingAt(key, spectrum.steps[slot]);
        spectrum.stepHeld[slot] = key;
    }
    return spectrum.steps[slot];
}

// The smoothing run over the remembered steps ending at the index-th step of
// the copy starting at frame copyStart, from rest, in the same order every
// time: the same step gives the same bits however it was reached.
static void smoothTo(int64_t copyStart, int64_t index)
{
    int64_t key = copyStart + index * spectrum.stepFrames;
    if (spectrum.smoothedStep == key) {
        return;
    }
    for (float &value : spectrum.smoothed) {
        value = 0.0f;
    }
    for (int64_t i = index - spectrumSmoothingSteps + 1; i <= index; i++) {
        const float *magnitudes = stepMagnitudes(copyStart + i * spectrum.stepFrames, i);
        for (int k = 0; k < spectrumWidth; k++) {
            spectrum.smoothed[k] = smoothing * spectrum.smoothed[k] + (1.0f - smoothing) * magnitudes[k];
        }
    }
    spectrum.smoothedStep = key;
}

static uint8_t decibelByte(float magnitude)
{
    if (!(magnitude > 0.0f)) {
        return 0;
    }
    double scaled = 255.0 / (maxDecibels - minDecibels) *
                    (20.0 * std::log10(static_cast<double>(magnitude)) - minDecibels);
    return static_cast<uint8_t>(scaled < 0.0 ? 0.0 : (scaled > 255.0 ? 255.0 : std::floor(scaled)));
}

static uint8_t waveByte(float sample)
{
    double scaled = std::floor(128.0 * (1.0 + static_cast<double>(sample)));
    return static_cast<uint8_t>(scaled < 0.0 ? 0.0 : (scaled > 255.0 ? 255.0 : scaled));
}

void spectrumClear()
{
    std::vector<float>().swap(spectrum.mono);
    spectrum.frames = 0;
    spectrum.rate = 0;
    kiss_fftr_free(spectrum.fft);
    spectrum.fft = nullptr;
}

bool spectrumSetSong(const float *samples, int64_t frames, int channels, int rate)
{
    spectrumClear();
    if (frames <= 0 || channels <= 0 || rate <= 0) {
        return false;
    }
    spectrum.mono.resize(static_cast<size_t>(frames));
    for (int64_t f = 0; f < frames; f++) {
        float sum = 0.0f;
        for (int c = 0; c < channels; c++) {
            sum += samples[f * channels + c];
        }
        spectrum.mono[static_cast<size_t>(f)] = sum / static_cast<float>(channels);
    }
    spectrum.fft = kiss_fftr_alloc(spectrumFftSize, 0, nullptr, nullptr);
    if (spectrum.fft == nullptr) {
        spectrumClear();
        return false;
    }
    for (int i = 0; i < spectrumFftSize; i++) {
        double phase = 2.0 * pi * i / spectrumFftSize;
        spectrum.window[i] = static_cast<float>(0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase));
    }
    spectrum.frames = frames;
    spectrum.rate = rate;
    spectrum.stepFrames = rate / spectrumStepsPerSecond > 0 ? rate / spectrumStepsPerSecond : 1;
    for (int64_t &held : spectrum.stepHeld) {
        held = noStep;
    }
    spectrum.smoothedStep = noStep;
    return true;
}

bool spectrumSetDecodedSong(const SDL_AudioSpec &spec, const Uint8 *data, Uint32 length)
{
    SDL_AudioSpec floats = {SDL_AUDIO_F32, spec.channels, spec.freq};
    Uint8 *converted = nullptr;
    int convertedLength = 0;
    if (!SDL_ConvertAudioSamples(&spec, data, static_cast<int>(length), &floats, &converted,
                                 &convertedLength)) {
        spectrumClear();
        return false;
    }
    bool set = spectrumSetSong(reinterpret_cast<const float *>(converted),
                               convertedLength / static_cast<int>(sizeof(float)) / spec.channels,
                               spec.channels, spec.freq);
    SDL_free(converted);
    return set;
}

void spectrumAt(double tau, uint8_t texels[2 * spectrumWidth])
{
    uint8_t *spectrumRow = texels;
    uint8_t *waveRow = texels + spectrumWidth;
    double at = std::floor(tau * spectrum.rate);
    if (spectrum.frames == 0 || !(at >= 0.0)) {
        for (int k = 0; k < spectrumWidth; k++) {
            spectrumRow[k] = 0;
            waveRow[k] = 128;
        }
        return;
    }
    // A place beyond any a program reaches stands for its place in the song.
    int64_t end = static_cast<int64_t>(at < 1e15 ? at : std::fmod(at, static_cast<double>(spectrum.frames)));
    // The grid starts afresh with each copy, so every copy of a place gets
    // the same steps.
    int64_t copyStart = end / spectrum.frames * spectrum.frames;
    int64_t index = (end - copyStart) / spectrum.stepFrames;
    int64_t stepEnd = copyStart + index * spectrum.stepFrames;
    smoothTo(copyStart, index);
    const float *smoothed = spectrum.smoothed;
    // Between two steps the block ending at the place itself is the last
    // one smoothed in, so the window ends where the music stands.
    if (end != stepEnd) {
        magnitudesEndingAt(end, spectrum.latest);
        for (int k = 0; k < spectrumWidth; k++) {
            spectrum.latest[k] = smoothing * spectrum.smoothed[k] + (1.0f - smoothing) * spectrum.latest[k];
        }
        smoothed = spectrum.latest;
    }
    for (int k = 0; k < spectrumWidth; k++) {
        spectrumRow[k] = decibelByte(smoothed[k]);
        waveRow[k] = waveByte(sampleAt(end - spectrumWidth + k));
    }
}

// Whether a shader reads the texture, and whether the song playing has
// changed since it was last analysed; the render thread's.
static bool spectrumWanted = false;
static bool songChanged = false;

static void analyseSongPlaying()
{
    songChanged = false;
    // A song the analysis cannot take still plays; the texture is silence.
    if (musicSong.data == nullptr ||
        !spectrumSetDecodedSong(musicSong.spec, musicSong.data, musicSong.length)) {
        spectrumClear();
    }
}

void spectrumSongChanged()
{
    songChanged = true;
    if (spectrumWanted) {
        analyseSongPlaying();
    }
}

void spectrumWant(bool wanted)
{
    spectrumWanted = wanted;
    if (wanted && songChanged) {
        analyseSongPlaying();
    }
}

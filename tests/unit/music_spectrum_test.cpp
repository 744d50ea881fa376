#include "music_spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

using Texels = std::array<uint8_t, 2 * spectrumWidth>;

static constexpr int rate = 48000;

static Texels at(double tau)
{
    Texels texels;
    spectrumAt(tau, texels.data());
    return texels;
}

// 2.5 s of stereo: a gliding tone on the left, a chord that comes and goes
// on the right, and a little noise, so every step's spectrum differs.
static std::vector<float> busySong()
{
    std::vector<float> samples(2 * static_cast<size_t>(2.5 * rate));
    uint32_t noise = 12345;
    for (size_t f = 0; f < samples.size() / 2; f++) {
        double s = static_cast<double>(f) / rate;
        noise = noise * 1664525u + 1013904223u;
        double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.01;
        samples[2 * f] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 400 * s) * s) + hiss);
        samples[2 * f + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 660 * s) * std::sin(M_PI * s) +
                                                0.1 * std::sin(2 * M_PI * 1320 * s) - hiss);
    }
    return samples;
}

class Spectrum : public testing::Test
{
  protected:
    void SetUp() override
    {
        song = busySong();
        ASSERT_TRUE(spectrumSetSong(song.data(), static_cast<int64_t>(song.size() / 2), 2, rate));
    }
    void TearDown() override { spectrumClear(); }
    std::vector<float> song;
};

// The texture is the place's alone: reached straight after a load, by
// frames at 30, 60 or 400 a second, by a seek back, or a whole number of
// copies later, the bytes are the same. Places off the analysis grid, on
// it, and early in a later copy, where the smoothing reaches back into the
// copy before.
TEST_F(Spectrum, ThePlaceAloneDecidesTheBytes)
{
    const double copy = 2.5;
    const double places[] = {1.2345, 1.5, 2.25, 1.0 + 0.3 / rate, 1.99};
    std::vector<Texels> fresh;
    for (double tau : places) {
        spectrumSetSong(song.data(), static_cast<int64_t>(song.size() / 2), 2, rate);
        fresh.push_back(at(tau));
    }
    for (double fps : {30.0, 60.0, 400.0}) {
        spectrumSetSong(song.data(), static_cast<int64_t>(song.size() / 2), 2, rate);
        for (size_t i = 0; i < std::size(places); i++) {
            // Frames running up to the place, as a show plays into it.
            for (double tau = places[i] - 1.5; tau < places[i]; tau += 1.0 / fps) {
                at(tau);
            }
            EXPECT_EQ(at(places[i]), fresh[i]) << "at " << places[i] << " after frames at " << fps << " fps";
        }
    }
    for (size_t i = 0; i < std::size(places); i++) {
        at(places[i] + 0.7);
        EXPECT_EQ(at(places[i]), fresh[i]) << "at " << places[i] << " after a seek back";
        EXPECT_EQ(at(places[i] + 3 * copy), fresh[i]) << "at " << places[i] << " three copies on";
    }
    Texels early = at(copy + 0.3);
    EXPECT_EQ(at(4 * copy + 0.3), early);
    // The first copy's start comes after silence, not after the song's end.
    EXPECT_NE(at(0.3), early);
}

// Before the entry, with no song and for a silent song: the spectrum 0 and
// the waveform at its middle, 128.
TEST_F(Spectrum, SilenceIsZeroAndMiddle)
{
    Texels quiet;
    quiet.fill(0);
    std::fill(quiet.begin() + spectrumWidth, quiet.end(), 128);
    EXPECT_EQ(at(-0.001), quiet);
    EXPECT_EQ(at(-6.04), quiet);
    EXPECT_NE(at(0.5), quiet);
    std::vector<float> silent(2 * rate, 0.0f);
    ASSERT_TRUE(spectrumSetSong(silent.data(), rate, 2, rate));
    EXPECT_EQ(at(0.75), quiet);
    spectrumClear();
    EXPECT_EQ(at(0.75), quiet);
    EXPECT_FALSE(spectrumSetSong(silent.data(), 0, 2, rate));
    EXPECT_EQ(at(0.75), quiet);
}

// The waveform row: the mono mix (the channels' mean) of the 512 frames
// just before the place, -1 to 0 and +1 to 255 (clamped).
TEST_F(Spectrum, WaveformIsTheMonoMixOfTheLatestFrames)
{
    struct Case {
        float left, right;
        uint8_t byte;
    } cases[] = {{0.5f, -0.5f, 128}, {-1.0f, -1.0f, 0}, {1.0f, 1.0f, 255}, {0.25f, 0.25f, 160},
                 {-0.5f, 0.0f, 96},  {2.0f, 2.0f, 255}, {-3.0f, -1.0f, 0}};
    // Each case holds for 1000 frames, one after the other.
    std::vector<float> stairs;
    for (const Case &c : cases) {
        for (int i = 0; i < 1000; i++) {
            stairs.push_back(c.left);
            stairs.push_back(c.right);
        }
    }
    ASSERT_TRUE(spectrumSetSong(stairs.data(), static_cast<int64_t>(stairs.size() / 2), 2, rate));
    for (size_t i = 0; i < std::size(cases); i++) {
        // At the end of case i the 512 latest frames are all of it.
        Texels texels = at(static_cast<double>(1000 * (i + 1)) / rate);
        for (int k = 0; k < spectrumWidth; k++) {
            ASSERT_EQ(texels[spectrumWidth + k], cases[i].byte) << "case " << i << ", texel " << k;
        }
    }
}

// The spectrum's numbers, for bin 0 of a mono song of steady levels: silence,
// then a quiet level, then a far quieter one, then a loud one. Bin 0 of a
// steady level is the level times the window's sum, so every figure below
// follows from the definitions alone (they were worked out in double
// precision apart from this code): the newest samples meet the window's
// tail, where a block shifted by one sample or a window of the wrong length
// moves the byte; the drop shows the smoothing runs over magnitudes, not
// decibels, with 0.8 kept; the steady levels show |X| / N and the decibel
// range, the loud one the clamp at 255.
TEST(SpectrumNumbers, BinZeroFollowsTheDefinitions)
{
    const int64_t quiet = 8000, quieter = 80000, loud = 128000, end = 144000;
    std::vector<float> song(end);
    for (int64_t f = 0; f < end; f++) {
        song[static_cast<size_t>(f)] = f < quiet ? 0.0f : f < quieter ? 0.03f : f < loud ? 3e-4f : 0.5f;
    }
    ASSERT_TRUE(spectrumSetSong(song.data(), end, 1, rate));
    struct Case {
        int64_t frame;
        uint8_t byte;
    } cases[] = {
        {quiet, 0},           {quiet + 60, 0},       {quiet + 150, 30},     {quiet + 200, 60},
        {quieter + 800, 219}, {quieter + 4000, 191}, {quieter + 40000, 80}, {end - 1, 255},
    };
    for (const Case &c : cases) {
        // A place well inside its frame, so the frame alone decides.
        Texels texels = at((static_cast<double>(c.frame) + 0.25) / rate);
        EXPECT_EQ(texels[0], c.byte) << "at frame " << c.frame;
    }
    spectrumClear();
}

// A WAV in memory of the given sample format: stairs of 600 frames, each
// frame's channels mixing to the stair's level (the first two channels lean
// apart, so a mix that takes one channel shows).
static std::vector<uint8_t> stairsWav(int tag, int bits, int channels, const std::vector<float> &levels)
{
    std::vector<uint8_t> data;
    auto put = [&data](int64_t value, int bytes) {
        for (int i = 0; i < bytes; i++) {
            data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
        }
    };
    for (float level : levels) {
        bool whole = level <= -1.0f || level >= 1.0f;
        for (int f = 0; f < 600; f++) {
            for (int c = 0; c < channels; c++) {
                float lean = whole || channels == 1 ? 0.0f : c == 0 ? 0.25f : c == 1 ? -0.25f : 0.0f;
                double v = level + lean;
                if (tag == 3) {
                    float sample = static_cast<float>(v);
                    uint32_t word;
                    std::memcpy(&word, &sample, 4);
                    put(word, 4);
                } else {
                    double full = std::ldexp(1.0, bits - 1);
                    int64_t sample = std::llround(std::fmin(v * full, full - 1));
                    put(bits == 8 ? sample + 128 : sample, bits / 8);
                }
            }
        }
    }
    std::vector<uint8_t> wav;
    auto field = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) {
            wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    auto tagged = [&wav](const char *name) { wav.insert(wav.end(), name, name + 4); };
    int block = channels * bits / 8;
    tagged("RIFF");
    field(static_cast<uint32_t>(36 + data.size()), 4);
    tagged("WAVE");
    tagged("fmt ");
    field(16, 4);
    field(static_cast<uint32_t>(tag), 2);
    field(static_cast<uint32_t>(channels), 2);
    field(rate, 4);
    field(static_cast<uint32_t>(rate * block), 4);
    field(static_cast<uint32_t>(block), 2);
    field(static_cast<uint32_t>(bits), 2);
    tagged("data");
    field(static_cast<uint32_t>(data.size()), 4);
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

// Every sample format SDL decodes a WAV into (24 bits reach us as 32), and
// one to eight channels: the waveform is the channels' mean, -1 giving 0
// and the format's largest value 255.
TEST(SpectrumNumbers, EveryFormatAndChannelCountGivesTheSameWaveform)
{
    const std::vector<float> levels = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
    const uint8_t bytes[] = {0, 64, 128, 192, 255};
    struct Format {
        int tag, bits;
    } formats[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}};
    for (const Format &format : formats) {
        for (int channels : {1, 2, 3, 6, 8}) {
            std::vector<uint8_t> wav = stairsWav(format.tag, format.bits, channels, levels);
            SDL_AudioSpec spec;
            Uint8 *data = nullptr;
            Uint32 length = 0;
            ASSERT_TRUE(
                SDL_LoadWAV_IO(SDL_IOFromConstMem(wav.data(), wav.size()), true, &spec, &data, &length))
                << format.bits << " bits, " << channels << " channels: " << SDL_GetError();
            bool set = spectrumSetDecodedSong(spec, data, length);
            SDL_free(data);
            ASSERT_TRUE(set) << format.bits << " bits, " << channels << " channels";
            for (size_t i = 0; i < levels.size(); i++) {
                Texels texels = at((600.0 * static_cast<double>(i + 1) + 0.25) / rate);
                for (int k = 0; k < spectrumWidth; k++) {
                    ASSERT_EQ(texels[spectrumWidth + k], bytes[i])
                        << format.bits << " bits (tag " << format.tag << "), " << channels
                        << " channels, level " << levels[i] << ", texel " << k;
                }
            }
        }
    }
    spectrumClear();
}

// Rates far from 48 kHz and songs shorter than the window or than one
// analysis step: the place alone still decides the bytes (frames at 60 a
// second, a seek, a whole number of copies on), a place exactly at a copy's
// end included, and the window's newest sample is the frame before it.
TEST(SpectrumNumbers, OddRatesAndShortSongsKeepToThePlace)
{
    struct Song {
        int rate;
        int64_t frames;
    } songs[] = {{8000, 20000}, {192000, 400000}, {44100, 300}, {48000, 100}, {48000, 1}};
    for (const Song &s : songs) {
        std::vector<float> mono(static_cast<size_t>(s.frames));
        for (int64_t f = 0; f < s.frames; f++) {
            mono[static_cast<size_t>(f)] =
                static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(f * f % 9973)) + 0.2);
        }
        ASSERT_TRUE(spectrumSetSong(mono.data(), s.frames, 1, s.rate));
        const double copy = static_cast<double>(s.frames) / s.rate;
        // Past the second the smoothing reaches back, so later copies match.
        const int64_t first = static_cast<int64_t>(std::ceil(1.5 / copy));
        const double places[] = {first * copy, first * copy + 0.3 * copy, first * copy + 0.999 * copy,
                                 (first + 0.5) * copy + 1.0 / s.rate};
        for (double tau : places) {
            Texels fresh = at(tau);
            int64_t end = static_cast<int64_t>(std::floor(tau * s.rate));
            EXPECT_EQ(fresh[2 * spectrumWidth - 1],
                      static_cast<uint8_t>(
                          std::floor(128.0 * (1.0 + mono[static_cast<size_t>((end - 1) % s.frames)]))))
                << s.rate << " Hz, " << s.frames << " frames, at " << tau;
            for (double t = tau - 1.0; t < tau; t += 1.0 / 60) {
                at(t);
            }
            EXPECT_EQ(at(tau), fresh)
                << s.rate << " Hz, " << s.frames << " frames, at " << tau << " after frames";
            at(tau + 0.4);
            EXPECT_EQ(at(tau + 7 * copy), fresh)
                << s.rate << " Hz, " << s.frames << " frames, at " << tau << " seven copies on";
        }
    }
    spectrumClear();
}

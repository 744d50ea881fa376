#include "music_spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

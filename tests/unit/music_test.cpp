#include "music.h"
#include "support.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs each test from a directory beside an assets/ folder that holds the
// chosen WAV as music.wav, with SDL's dummy device consuming in real time.
class Music : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string dir = makeTempDir();
        assets = dir + "/assets";
        ASSERT_EQ(mkdir(assets.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/wd").c_str(), 0755), 0);
        ASSERT_EQ(chdir((dir + "/wd").c_str()), 0);
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    }
    void TearDown() override
    {
        closeMusic();
        SDL_Quit();
    }

    bool load(const std::string &fixture)
    {
        writeFile(assets + "/music.wav", readFile(std::string(FIXTURES "/wav/") + fixture));
        CaptureStdout();
        bool loaded = loadMusic();
        output = GetCapturedStdout();
        return loaded;
    }

    // Length of the decoded music, as SDL decodes it.
    static int decodedLength(const std::string &fixture)
    {
        SDL_AudioSpec spec;
        Uint8 *data = nullptr;
        Uint32 length = 0;
        EXPECT_TRUE(SDL_LoadWAV((std::string(FIXTURES "/wav/") + fixture).c_str(), &spec, &data, &length));
        SDL_free(data);
        return static_cast<int>(length);
    }

    std::string assets;
    std::string output;
};

struct Encoding {
    const char *file;
    bool plays;
};

static void PrintTo(const Encoding &e, std::ostream *out)
{
    *out << e.file;
}

class MusicEncodings : public Music, public testing::WithParamInterface<Encoding>
{
};

TEST_P(MusicEncodings, LoadAndPlayOrRefuse)
{
    const Encoding &e = GetParam();
    if (!e.plays) {
        EXPECT_FALSE(load(e.file));
        EXPECT_EQ(output, "Failed to Load WAV at ../assets/music.wav");
        return;
    }
    ASSERT_TRUE(load(e.file)) << output;
    EXPECT_EQ(output, "");
    int length = decodedLength(e.file);
    ASSERT_GT(length, 0);

    beginPlayMusic();
    EXPECT_EQ(musicQueuedBytes(), 0) << "nothing plays before the first refill";
    frameUpdateMusic();
    EXPECT_EQ(musicQueuedBytes(), length);
    // The second copy joins once the device has taken some of the first.
    SDL_Delay(30);
    int drained = musicQueuedBytes();
    EXPECT_LT(drained, length) << "the device should be draining the stream";
    frameUpdateMusic();
    EXPECT_EQ(musicQueuedBytes(), drained + length);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MusicEncodings,
    testing::Values(Encoding{"pcm_u8_mono.wav", true}, Encoding{"pcm_s16_stereo.wav", true},
                    Encoding{"pcm_s24_stereo.wav", true}, Encoding{"pcm_s32_6ch.wav", true},
                    Encoding{"float32_stereo.wav", true}, Encoding{"mulaw_mono.wav", true},
                    Encoding{"alaw_stereo.wav", true}, Encoding{"ima_adpcm_mono.wav", true},
                    Encoding{"ima_adpcm_stereo.wav", true}, Encoding{"ima_adpcm_8ch.wav", true},
                    Encoding{"ms_adpcm_mono.wav", true}, Encoding{"ms_adpcm_stereo.wav", true},
                    Encoding{"ms_adpcm_8ch.wav", false}),
    [](const testing::TestParamInfo<Encoding> &info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST_F(Music, FailuresWriteTheirMessage)
{
    CaptureStdout();
    EXPECT_FALSE(loadMusic());
    EXPECT_EQ(GetCapturedStdout(), "Failed to Load WAV at ../assets/music.wav");

    EXPECT_FALSE(load("corrupt_header.wav"));
    EXPECT_EQ(output, "Failed to Load WAV at ../assets/music.wav");

    // SDL decodes nine channels, but a stream takes at most eight.
    EXPECT_FALSE(load("nine_channels.wav"));
    EXPECT_EQ(output, "Failed to open music");
}

TEST_F(Music, EmptyDataStaysSilent)
{
    ASSERT_TRUE(load("no_samples.wav")) << output;
    beginPlayMusic();
    for (int i = 0; i < 10; i++) {
        frameUpdateMusic();
    }
    EXPECT_EQ(musicQueuedBytes(), 0);
}

// Frames at about 1 ms for two seconds against the real-time dummy device:
// once started, the stream never runs dry and never holds more than two copies.
TEST_F(Music, QueueStaysBetweenOneAndTwoCopies)
{
    ASSERT_TRUE(load("pcm_s16_stereo.wav"));
    int length = decodedLength("pcm_s16_stereo.wav");
    beginPlayMusic();
    frameUpdateMusic();
    int most = 0;
    int least = length;
    Uint64 end = SDL_GetTicks() + 2000;
    while (SDL_GetTicks() < end) {
        SDL_Delay(1);
        least = std::min(least, musicQueuedBytes());
        frameUpdateMusic();
        most = std::max(most, musicQueuedBytes());
    }
    EXPECT_GT(most, length) << "a second copy should have joined";
    EXPECT_LE(most, 2 * length);
    EXPECT_GT(least, 0);
}

TEST_F(Music, CloseReleasesOnceAndStopsRefills)
{
    ASSERT_TRUE(load("pcm_s16_stereo.wav"));
    beginPlayMusic();
    frameUpdateMusic();
    int queued = musicQueuedBytes();
    closeMusic();
    closeMusic();
    frameUpdateMusic();
    EXPECT_LE(musicQueuedBytes(), queued) << "nothing is queued after the data is released";
}

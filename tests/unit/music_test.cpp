#include "music.h"
#include "support.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <dirent.h>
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

// Waits until the device has taken some of the queue: it starts on a
// thread of SDL's, which a busy machine may schedule late.
static int waitForDraining(int queued)
{
    Uint64 end = SDL_GetTicks() + 10000;
    while (musicQueuedBytes() >= queued && SDL_GetTicks() < end) {
        SDL_Delay(5);
    }
    return musicQueuedBytes();
}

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
    frameUpdateMusic(0);
    EXPECT_EQ(musicQueuedBytes(), length);
    // The second copy joins once the device has taken some of the first.
    int drained = waitForDraining(length);
    EXPECT_LT(drained, length) << "the device should be draining the stream";
    frameUpdateMusic(0);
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
        frameUpdateMusic(0);
    }
    EXPECT_EQ(musicQueuedBytes(), 0);
}

// A 16-bit stereo WAV of the given length, 44.1 kHz unless told: a quiet saw.
static std::string sawWav(double seconds, uint32_t rate = 44100)
{
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    uint32_t frames = static_cast<uint32_t>(seconds * rate + 0.5);
    std::string data;
    for (uint32_t i = 0; i < frames; i++) {
        std::string sample = u16(static_cast<uint16_t>((i * 97) % 8000));
        data += sample + sample;
    }
    std::string format = u16(1) + u16(2) + u32(rate) + u32(rate * 4) + u16(4) + u16(16);
    return "RIFF" + u32(static_cast<uint32_t>(4 + 8 + format.size() + 8 + data.size())) + "WAVE" + "fmt " +
           u32(static_cast<uint32_t>(format.size())) + format + "data" +
           u32(static_cast<uint32_t>(data.size())) + data;
}

// Frames at display rates for two seconds against the real-time dummy
// device and half-second music: once started, the stream never runs dry and
// never holds more than two copies.
TEST_F(Music, QueueStaysBetweenOneAndTwoCopies)
{
    for (int frameMs : {16, 33}) {
        std::string wav = sawWav(0.5);
        writeFile(assets + "/music.wav", wav);
        ASSERT_TRUE(loadMusic());
        int length = static_cast<int>(wav.size()) - 44;
        beginPlayMusic();
        frameUpdateMusic(0);
        int most = 0;
        int least = length;
        Uint64 end = SDL_GetTicks() + 2000;
        while (SDL_GetTicks() < end) {
            SDL_Delay(frameMs);
            least = std::min(least, musicQueuedBytes());
            frameUpdateMusic(0);
            most = std::max(most, musicQueuedBytes());
        }
        EXPECT_GT(most, length) << frameMs << " ms frames: a second copy should have joined";
        EXPECT_LE(most, 2 * length) << frameMs << " ms frames";
        EXPECT_GT(least, 0) << frameMs << " ms frames: the stream ran dry";
        closeMusic();
    }
}

// Playing from a place replaces the queue: the rest of the copy from
// there (wrapped by the song's length), silence first before the entry,
// and a 5 ms fade of what was playing where it is cut. A pause leaves only
// that fade, and nothing joins it until the music plays again. The device
// dates the music it plays only while it plays.
TEST_F(Music, PlayFromAndPauseReplaceTheQueue)
{
    writeFile(assets + "/music.wav", sawWav(1.0));
    ASSERT_TRUE(loadMusic());
    constexpr int frame = 4;
    constexpr int copy = 44100 * frame;
    constexpr int fade = 220 * frame;
    beginPlayMusic();
    MusicReading reading;
    EXPECT_FALSE(musicReading(&reading)) << "nothing plays before the entry";
    struct {
        double from;
        int queued;
    } cases[] = {
        {0.25, 33075 * frame},               // from a quarter in, faded in
        {1.25, fade + 33075 * frame},        // a copy on: the same place
        {-0.5, fade + 22050 * frame + copy}, // before the entry: silence first
        {0.0, copy},                         // the start, whole: silence needs no fade
    };
    for (const auto &c : cases) {
        musicPlayFrom(c.from);
        EXPECT_EQ(musicQueuedBytes(), c.queued) << "from " << c.from;
        SDL_Delay(5);
    }
    Uint64 end = SDL_GetTicks() + 10000;
    while (!musicReading(&reading) && SDL_GetTicks() < end) {
        SDL_Delay(5);
    }
    ASSERT_TRUE(musicReading(&reading)) << "the device dates what it plays";
    EXPECT_GE(reading.frame, 0);
    EXPECT_LT(reading.frame, 44100);

    musicPause();
    EXPECT_EQ(musicQueuedBytes(), fade);
    EXPECT_FALSE(musicReading(&reading)) << "paused";
    frameUpdateMusic(0);
    EXPECT_LE(musicQueuedBytes(), fade) << "a paused stream was topped up";
    musicPlayFrom(0.5);
    EXPECT_EQ(musicQueuedBytes(), 22050 * frame) << "nothing was playing to fade";
}

// SDL holds back the last few frames of an unfinished stream for its
// resampler, so a song shorter than that never leaves the queue. Its device
// is not lost for that: the stream stays, not reopened every two seconds.
// Thirty days of frames are past 32 bits: the readings still say where the
// music plays, counted from its entry.
TEST_F(Music, ReadingsCountPastThirtyTwoBits)
{
    writeFile(assets + "/music.wav", sawWav(1.0));
    ASSERT_TRUE(loadMusic());
    beginPlayMusic();
    constexpr double day30 = 30 * 86400.0;
    musicPlayFrom(day30);
    MusicReading reading;
    Uint64 end = SDL_GetTicks() + 10000;
    while (!musicReading(&reading) && SDL_GetTicks() < end) {
        SDL_Delay(5);
    }
    ASSERT_TRUE(musicReading(&reading)) << "the device dates what it plays";
    EXPECT_GE(reading.frame, static_cast<int64_t>(day30 * 44100));
    EXPECT_LT(reading.frame, static_cast<int64_t>((day30 + 1) * 44100));
}

TEST_F(Music, ASongTooShortToDrainKeepsItsDevice)
{
    // One frame at 22.05 kHz, on a device that runs at 44.1 kHz at least.
    writeFile(assets + "/music.wav", sawWav(1.0 / 22050, 22050));
    ASSERT_TRUE(loadMusic());
    beginPlayMusic();
    Uint64 end = SDL_GetTicks() + 3000;
    while (SDL_GetTicks() < end) {
        frameUpdateMusic(0);
        ASSERT_GE(musicQueuedBytes(), 0) << "the device was taken for lost";
        SDL_Delay(16);
    }
}

// Some backends say nothing when their server goes: the stream just stops
// draining. Such a device is opened anew, and the music goes on there.
TEST_F(Music, ADeviceThatStopsTakingTheMusicIsOpenedAgain)
{
    writeFile(assets + "/music.wav", sawWav(0.5));
    // The first device takes a buffer every three and a half seconds: to
    // the music, one that has stopped. The next one opens at the real pace.
    SDL_SetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE, "150");
    ASSERT_TRUE(loadMusic());
    SDL_ResetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE);
    beginPlayMusic();
    bool reopening = false;
    int queued = -1;
    Uint64 end = SDL_GetTicks() + 20000;
    while (SDL_GetTicks() < end && (!reopening || queued <= 0)) {
        frameUpdateMusic(0);
        queued = musicQueuedBytes();
        reopening = reopening || queued < 0;
        SDL_Delay(16);
    }
    ASSERT_TRUE(reopening) << "the stalled device was kept";
    ASSERT_GT(queued, 0) << "no music on the device opened again";
    EXPECT_LT(waitForDraining(queued), queued) << "the device opened again does not take the music";
}

// How many of this process's threads have a name that begins with prefix.
static int threadsNamed(const std::string &prefix)
{
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (const dirent *task = readdir(tasks)) {
        std::string name = readFile(std::string("/proc/self/task/") + task->d_name + "/comm");
        count += name.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

// Before the process exits, nothing of the audio may still run: the
// stream goes (letting go of every copy it held) and the subsystem with it,
// so SDL can be quit.
TEST_F(Music, EndingStopsTheAudioAndLetsGoOfTheMusic)
{
    ASSERT_TRUE(load("pcm_s16_stereo.wav"));
    beginPlayMusic();
    frameUpdateMusic(0);
    ASSERT_GT(musicQueuedBytes(), 0);
    int before = musicReleases();
    closeMusic();
    ASSERT_TRUE(endMusic());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the audio subsystem still runs";
    EXPECT_EQ(musicReleases(), before + 1) << "the stream still held the music";
}

// Closing while a lost device is being opened again, on a device that
// takes seconds to close (as one on a server that stops answering): the
// program's end does not wait for it, and SDL is left as it is, since
// quitting it would race the worker. Asked again once the worker is done,
// the audio ends whole, so the fixture can quit SDL.
TEST_F(Music, EndingDoesNotWaitForADeviceThatIsSlowToClose)
{
    writeFile(assets + "/music.wav", sawWav(0.5));
    // A buffer every seven seconds: the stall is noticed two seconds after
    // one, and closing the device waits for the next.
    SDL_SetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE, "300");
    ASSERT_TRUE(loadMusic());
    SDL_ResetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE);
    beginPlayMusic();
    Uint64 end = SDL_GetTicks() + 30000;
    while (SDL_GetTicks() < end && musicQueuedBytes() >= 0) {
        frameUpdateMusic(0);
        SDL_Delay(16);
    }
    ASSERT_LT(musicQueuedBytes(), 0) << "the stalled device was never opened again";
    Uint64 asked = SDL_GetTicks();
    EXPECT_FALSE(endMusic()) << "waited for the device to close";
    EXPECT_LT(SDL_GetTicks() - asked, 2000u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    bool ended = false;
    while (SDL_GetTicks() < end && !ended) {
        ended = endMusic();
    }
    ASSERT_TRUE(ended) << "the audio never ended";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the audio subsystem still runs";
    // Ended means nothing of ours is left to touch SDL once it is quit:
    // the reopening was collected, not left to open the audio again.
    EXPECT_EQ(threadsNamed("Music"), 0) << "a worker outlived the end";
}

// The decision alone, for sizes no test should decode.
TEST(MusicNeedsCopy, ComparesWithoutNarrowing)
{
    struct {
        int queued;
        uint32_t copy;
        bool wanted;
    } cases[] = {
        {0, 0, false},                   // empty music never queues
        {0, 1, true},                    // the first refill
        {99, 100, true},                 // less than a copy left
        {100, 100, false},               // a whole copy is still queued
        {150, 100, false},               // between one and two copies
        {0, 3u << 30, true},             // 3 GiB: does not wrap negative
        {INT32_MAX, 0xFFFFFFFFu, true},  // the largest of both
        {INT32_MAX, 0x7FFFFFFFu, false}, // the largest a put takes, queued
        {-1, 100, false},                // SDL cannot tell: no blind puts
    };
    for (const auto &c : cases) {
        EXPECT_EQ(musicNeedsCopy(c.queued, c.copy), c.wanted) << c.queued << " queued, copy of " << c.copy;
    }
}

TEST_F(Music, CloseReleasesOnceAndStopsRefills)
{
    ASSERT_TRUE(load("pcm_s16_stereo.wav"));
    beginPlayMusic();
    frameUpdateMusic(0);
    int queued = musicQueuedBytes();
    closeMusic();
    closeMusic();
    frameUpdateMusic(0);
    EXPECT_LE(musicQueuedBytes(), queued) << "nothing is queued after the data is released";
}

// Escape with two copies queued: the decoded song must outlive every copy
// the stream still reads, and go once the last one has been played. The
// release is read before the queue, so a release seen with music still
// queued came too early.
TEST_F(Music, CloseReleasesOnlyWhenTheStreamIsDone)
{
    std::string wav = sawWav(0.3);
    writeFile(assets + "/music.wav", wav);
    ASSERT_TRUE(loadMusic());
    int length = static_cast<int>(wav.size()) - 44;
    beginPlayMusic();
    frameUpdateMusic(0);
    waitForDraining(length);
    frameUpdateMusic(0);
    ASSERT_GT(musicQueuedBytes(), length) << "a second copy should have joined";
    int before = musicReleases();
    closeMusic();
#if SDL_VERSION_ATLEAST(3, 4, 0)
    EXPECT_EQ(musicReleases(), before) << "released while the stream still refers to it";
    int releasedWith = -1;
    Uint64 end = SDL_GetTicks() + 3000;
    while (SDL_GetTicks() < end) {
        bool released = musicReleases() > before;
        int queued = musicQueuedBytes();
        if (released && releasedWith < 0) {
            releasedWith = queued;
        }
        SDL_Delay(5);
    }
    EXPECT_EQ(releasedWith, 0) << "-1: never released; more: released with bytes still queued";
#else
    // Each put copied the song, so nothing waits for the stream.
    EXPECT_GT(musicQueuedBytes(), 0);
#endif
    EXPECT_EQ(musicReleases(), before + 1);
    closeMusic();
    EXPECT_EQ(musicReleases(), before + 1) << "released twice";
}

TEST(MusicRetryDelay, DoublesFromHalfASecondToThree)
{
    constexpr uint64_t ms = 1000000;
    const uint64_t wanted[] = {500 * ms, 500 * ms, 1000 * ms, 2000 * ms, 3000 * ms, 3000 * ms, 3000 * ms};
    for (int failures = 0; failures < 7; failures++) {
        EXPECT_EQ(musicRetryDelayNs(failures), wanted[failures]) << failures << " failures";
    }
    EXPECT_EQ(musicRetryDelayNs(1000000), 3000 * ms) << "a long outage";
}

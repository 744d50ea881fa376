#include "music.h"
#include "music_device.h"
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
    // Whole copies, the fewest that make the floor.
    int frameBytes = length / static_cast<int>(musicCopyFrames());
    int floorBytes = musicRate() * musicFloorMs / 1000 * frameBytes;
    int copies = std::max(1, (floorBytes + length - 1) / length);
    EXPECT_EQ(musicQueuedBytes(), copies * length);
    // More whole copies join once the device has taken some of them.
    int queued = copies * length;
    int drained = waitForDraining(queued);
    EXPECT_LT(drained, queued) << "the device should be draining the stream";
    frameUpdateMusic(0);
    int topped = musicQueuedBytes();
    EXPECT_EQ((topped - drained) % length, 0) << "not whole copies";
    EXPECT_GE(topped, std::max(floorBytes, length));
    EXPECT_LT(topped, std::max(floorBytes, length) + length);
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
// device, for a song longer than a frame and one shorter: once started,
// the stream never runs dry, never holds less than the floor less a
// frame's drain, and never more than a copy past the floor.
TEST_F(Music, QueueStaysBetweenTheFloorAndACopyMore)
{
    constexpr int frame = 4;
    constexpr int floorBytes = 44100 * musicFloorMs / 1000 * frame;
    for (double seconds : {0.5, 0.01}) {
        for (int frameMs : {16, 33}) {
            std::string wav = sawWav(seconds);
            writeFile(assets + "/music.wav", wav);
            ASSERT_TRUE(loadMusic());
            int length = static_cast<int>(wav.size()) - 44;
            beginPlayMusic();
            frameUpdateMusic(0);
            int most = 0;
            int least = INT32_MAX;
            Uint64 end = SDL_GetTicks() + 2000;
            while (SDL_GetTicks() < end) {
                SDL_Delay(frameMs);
                least = std::min(least, musicQueuedBytes());
                frameUpdateMusic(0);
                most = std::max(most, musicQueuedBytes());
            }
            // The dummy device takes a buffer at a time, and a busy machine
            // sleeps long: a quarter second of drain is room enough.
            EXPECT_GT(least, floorBytes - 44100 / 4 * frame)
                << seconds << " s song, " << frameMs << " ms frames";
            EXPECT_LE(most, floorBytes + length) << seconds << " s song, " << frameMs << " ms frames";
            closeMusic();
        }
    }
}

// A song of one frame fills the two seconds' floor with 88,200 copies:
// put one at a time, each would cost SDL an allocation and the device a
// call back, most of the render thread's time. Put in blocks, a refill
// takes a few puts, and the stream still holds whole copies only.
TEST_F(Music, AShortSongIsPutManyCopiesToAPut)
{
    std::string wav = sawWav(1.0 / 44100);
    writeFile(assets + "/music.wav", wav);
    ASSERT_TRUE(loadMusic());
    int puts = 0;
    SDL_SetAudioStreamPutCallback(
        musicDevice.stream, [](void *count, SDL_AudioStream *, int, int) { ++*static_cast<int *>(count); },
        &puts);
    beginPlayMusic();
    frameUpdateMusic(0);
    int length = static_cast<int>(wav.size()) - 44;
    int floorBytes = 44100 * musicFloorMs / 1000 * length;
    // The device drains as it is read, a buffer at a time, and a busy
    // machine sleeps long: a quarter second of drain is room enough.
    int drained = 44100 / 4 * length;
    EXPECT_GT(musicQueuedBytes(), floorBytes - drained);
    EXPECT_EQ(musicQueuedBytes() % length, 0);
    EXPECT_LE(puts, floorBytes / 8192) << "a put for each copy";
    for (int frame = 0; frame < 30; frame++) {
        SDL_Delay(16);
        frameUpdateMusic(0);
    }
    EXPECT_LE(puts, floorBytes / 8192 + 60) << "a put for each copy";
    EXPECT_GT(musicQueuedBytes(), floorBytes - drained);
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
        // Each is topped up with whole copies to the two seconds' floor.
        {0.25, 33075 * frame + 2 * copy},        // from a quarter in, faded in
        {1.25, fade + 33075 * frame + 2 * copy}, // a copy on: the same place
        {-0.5, fade + 22050 * frame + 2 * copy}, // before the entry: silence first
        {0.0, 2 * copy},                         // the start, whole: silence needs no fade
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
    EXPECT_EQ(musicQueuedBytes(), 22050 * frame + 2 * copy) << "nothing was playing to fade";
}

// A wall whose epoch is a day ahead plays a day of silence first: it is put
// as it plays, never more than the floor and one piece of it ahead, and
// the device still counts the music from its entry.
TEST_F(Music, ADaysSilenceBeforeTheEntryIsQueuedAsItPlays)
{
    writeFile(assets + "/music.wav", sawWav(1.0));
    ASSERT_TRUE(loadMusic());
    constexpr int frame = 4;
    constexpr int most = 44100 * musicFloorMs / 1000 * frame + 16384;
    beginPlayMusic();
    constexpr double day = 86400.0;
    musicPlayFrom(-day);
    EXPECT_LE(musicQueuedBytes(), most) << "the wait was queued";
    MusicReading reading;
    Uint64 end = SDL_GetTicks() + 10000;
    while (!musicReading(&reading) && SDL_GetTicks() < end) {
        SDL_Delay(5);
    }
    ASSERT_TRUE(musicReading(&reading)) << "the device dates what it plays";
    EXPECT_GE(reading.frame, static_cast<int64_t>(-day * 44100));
    EXPECT_LT(reading.frame, static_cast<int64_t>((1 - day) * 44100));
    end = SDL_GetTicks() + 1000;
    while (SDL_GetTicks() < end) {
        SDL_Delay(16);
        frameUpdateMusic(0);
        EXPECT_LE(musicQueuedBytes(), most);
        EXPECT_GT(musicQueuedBytes(), 0) << "the silence ran dry";
    }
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

static void noNewStream() {}

// A program stopped whole (SIGSTOP, a debugger) comes back with its
// device's thread stopped as long, and its first look may come before the
// device's turn to pull: that is no lost device, and the music is not cut
// and started again. A device that then still takes nothing is lost.
TEST_F(Music, AProgramStoppedWholeKeepsItsDevice)
{
    writeFile(assets + "/music.wav", sawWav(0.5));
    // A buffer every three and a half seconds: the looks below all come
    // between two pulls.
    SDL_SetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE, "150");
    ASSERT_TRUE(loadMusic());
    SDL_ResetHint(SDL_HINT_AUDIO_DUMMY_TIMESCALE);
    beginPlayMusic();
    frameUpdateMusic(0);
    int queued = musicQueuedBytes();
    ASSERT_GT(queued, 0);
    ASSERT_LT(waitForDraining(queued), queued) << "the device never pulled";
    frameUpdateMusic(0);
    // The looks after a stop of 30 s, at system times a real stop gives.
    Uint64 resumed = SDL_GetTicksNS() + 30 * SDL_NS_PER_SECOND;
    EXPECT_TRUE(keepMusicDevice(resumed, noNewStream)) << "taken for lost at the first look after the stop";
    EXPECT_TRUE(keepMusicDevice(resumed + SDL_NS_PER_SECOND / 10, noNewStream));
    EXPECT_FALSE(keepMusicDevice(resumed + SDL_NS_PER_SECOND, noNewStream))
        << "a device that took nothing a second after the stop was kept";
    // The fixture's end needs the device opened again in hand.
    Uint64 end = SDL_GetTicks() + 20000;
    while (SDL_GetTicks() < end && musicQueuedBytes() <= 0) {
        frameUpdateMusic(0);
        SDL_Delay(16);
    }
    EXPECT_GT(musicQueuedBytes(), 0) << "the device was never opened again";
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

// The decision alone, for sizes no test should decode: whole copies until
// one copy and the floor are queued, however short the song.
TEST(MusicCopiesWanted, FillsOneCopyAndTheFloorWithoutNarrowing)
{
    struct {
        int queued;
        uint32_t copy;
        int64_t floor;
        int64_t wanted;
    } cases[] = {
        {0, 0, 1000, 0},                // empty music never queues
        {0, 1, 0, 1},                   // the first refill, no floor
        {99, 100, 50, 1},               // less than a copy left, floor met
        {100, 100, 50, 0},              // a whole copy is still queued
        {150, 100, 50, 0},              // between one and two copies
        {100, 100, 1000, 9},            // a short song: up to the floor
        {0, 40, 384000, 9600},          // five frames against two seconds
        {383999, 40, 384000, 1},        // a byte short of the floor: a whole copy
        {384000, 40, 384000, 0},        // the floor met exactly
        {0, 3u << 30, 384000, 1},       // 3 GiB: does not wrap negative
        {INT32_MAX, 0xFFFFFFFFu, 0, 1}, // the largest of both
        {INT32_MAX, 0x7FFFFFFFu, 0, 0}, // the largest a put takes, queued
        {-1, 100, 1000, 0},             // SDL cannot tell: no blind puts
    };
    for (const auto &c : cases) {
        EXPECT_EQ(musicCopiesWanted(c.queued, c.copy, c.floor), c.wanted)
            << c.queued << " queued, copy of " << c.copy << ", floor " << c.floor;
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

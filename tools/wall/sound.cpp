#include "sound.h"

#include "console_writer.h"
#include "clock.h"
#include "music.h"
#include "music_clock.h"
#include "show_process.h"
#include "sound_rate.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The music held to the wall's clock: what startWallSound opened, the rate
// it plays at and when it last moved. The main thread's, from
// startWallSound until endWallSound.
struct WallSound {
    bool on;
    int64_t epochNs;
    WallRate rate;
    // The last reading followed (SDL_GetTicksNS) and the stream's epoch it
    // came from: the controller's step is the time between two of one epoch.
    uint64_t lastReadingAt;
    uint32_t lastEpoch;
    // When the music was last started at a place (SDL_GetTicksNS, which the
    // time service does not step).
    uint64_t seekAt;
    // For the tests: when the clock the sound follows is stepped, and by how
    // much (0 for never).
    uint64_t testStepAt;
    int64_t testStepNs;
};
static WallSound sound = {false, 0, wallRateStart, 0, 0, 0, 0, 0};

// A place asked for now is heard once the device takes the stream's next
// buffer and the fade in front of it has played: about half a buffer and a
// few milliseconds later. What is left the rate closes.
static constexpr int64_t seekLeadNs = 15'000'000;

// The system clock less SDL's, now: the readings are dated by SDL's. Read
// between two looks at SDL's clock, the narrowest of a few tries.
static int64_t systemLessTicksNs()
{
    int64_t best = 0;
    uint64_t narrowest = UINT64_MAX;
    for (int i = 0; i < 3; i++) {
        uint64_t before = SDL_GetTicksNS();
        int64_t system = systemClockNs();
        uint64_t after = SDL_GetTicksNS();
        if (after - before < narrowest) {
            narrowest = after - before;
            best = system - static_cast<int64_t>(before + (after - before) / 2);
        }
    }
    return best;
}

// Where the wall's clock has the music at system time nowNs, in seconds from
// its entry (negative before it).
static double wantedSongSeconds(int64_t nowNs)
{
    return wallSeconds(nowNs, sound.epochNs) - musicEntrySeconds;
}

static void seekToClock()
{
    musicPlayFrom(wantedSongSeconds(systemClockNs() + seekLeadNs));
    sound.seekAt = SDL_GetTicksNS();
}

// KETTLEMOOR_WALL_TEST_STEP="AFTER,BY": AFTER seconds into the sound, the
// clock it follows jumps BY seconds ahead, as a time service steps a
// system clock. Only the end-to-end tests set it; anything else in it (a
// word, an overflow, inf or nan, a step beyond a day) is ignored, not
// turned into nanoseconds.
static void readTestStep()
{
    const char *step = std::getenv("KETTLEMOOR_WALL_TEST_STEP");
    constexpr double day = 86400;
    double after = 0, by = 0;
    if (step != nullptr && std::sscanf(step, "%lf,%lf", &after, &by) == 2 && after > 0 && after <= day &&
        std::fabs(by) <= day) {
        sound.testStepAt = SDL_GetTicksNS() + static_cast<uint64_t>(after * 1e9);
        sound.testStepNs = static_cast<int64_t>(by * 1e9);
    }
}

static void takeTestStep()
{
    if (sound.testStepNs != 0 && SDL_GetTicksNS() >= sound.testStepAt) {
        sound.epochNs -= sound.testStepNs;
        sound.testStepNs = 0;
    }
}

bool startWallSound(int64_t epochNs)
{
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        consolePrintf("Failed to Initialize SDL with Audio\r\n");
        return false;
    }
    // The song is decoded already: the picture's fold needs its length.
    // On failure the audio subsystem is left up, as the show leaves it, for
    // the process that ends next: quitting it would unload the audio
    // driver's library, and what that library keeps to the end would show
    // as leaks with no library left to name it.
    if (!openMusicStream()) {
        return false;
    }
    sound = WallSound{true, epochNs, wallRateStart, 0, 0, 0, 0, 0};
    readTestStep();
    beginPlayMusic();
    seekToClock();
    return true;
}

void followWallSound()
{
    if (!sound.on) {
        return;
    }
    takeTestStep();
    // The system clock may be stepped between frames: its distance from
    // SDL's is taken afresh each time, so a step shows as a gap at once.
    int64_t systemLessTicks = systemLessTicksNs();
    // Keeps the queue topped up and the device alive; a device opened again
    // starts where the clock stands.
    frameUpdateMusic(wantedSongSeconds(systemClockNs()));
    MusicReading reading;
    int rate = musicRate();
    if (!musicReading(&reading) || rate <= 0 || reading.atNs == sound.lastReadingAt) {
        return;
    }
    double heard = static_cast<double>(reading.frame) / rate;
    double wanted = wantedSongSeconds(static_cast<int64_t>(reading.atNs) + systemLessTicks);
    double gap = wallSoundGap(heard, wanted, static_cast<double>(musicCopyFrames()) / rate);
    double sinceSeek = static_cast<double>(SDL_GetTicksNS() - sound.seekAt) / 1e9;
    if (wallSoundSeeks(gap, sinceSeek)) {
        seekToClock();
        return;
    }
    if (std::fabs(gap) > wallSeekGapSeconds) {
        // A re-seek not heard yet: the gap says nothing of the rate.
        return;
    }
    double step = reading.epoch == sound.lastEpoch && sound.lastReadingAt != 0
                      ? static_cast<double>(reading.atNs - sound.lastReadingAt) / 1e9
                      : 0;
    sound.lastReadingAt = reading.atNs;
    sound.lastEpoch = reading.epoch;
    sound.rate = wallRateStep(sound.rate, gap, step);
    musicSetRate(sound.rate.ratio);
}

void endWallSound()
{
    // Without a device the decoded song is the program's alone to let go.
    closeMusic();
    if (sound.on) {
        closeAudio();
        sound.on = false;
    }
}

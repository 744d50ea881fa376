#include "sound.h"

#include "clock.h"
#include "music.h"
#include "music_clock.h"
#include "show_process.h"

#include <SDL3/SDL.h>

#include <cstdio>

// The sound's state, owned by main's thread from startWallSound to
// endWallSound.
static struct {
    bool playing = false;
    int64_t epochNs = 0;
} sound;

bool startWallSound(int64_t epochNs)
{
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        puts("Failed to Initialize SDL with Audio\r");
        return false;
    }
    // The song is decoded already: the picture's fold needs its length.
    if (!openMusicStream()) {
        SDL_Quit();
        return false;
    }
    sound.playing = true;
    sound.epochNs = epochNs;
    beginPlayMusic();
    musicPlayFrom(wallSeconds(systemClockNs(), epochNs) - musicEntrySeconds);
    return true;
}

void followWallSound()
{
    if (sound.playing) {
        frameUpdateMusic(wallSeconds(systemClockNs(), sound.epochNs) - musicEntrySeconds);
    }
}

void endWallSound()
{
    // Without a device the decoded song is the program's alone to let go.
    closeMusic();
    if (sound.playing) {
        closeAudio();
        sound.playing = false;
    }
}

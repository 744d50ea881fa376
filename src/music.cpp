#include "music.h"

#include "console_writer.h"
#include "file_read.h"
#include "app_state.h"
#include "music_device.h"
#include "music_feed.h"
#include "music_pulls.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>

// The music's work is parted by job: music_song holds the decoded song and
// its holders, music_feed puts it on the stream, music_pulls dates each pull
// for the clock, music_device notices a lost device and opens it again, and
// music_loading decodes a new song beside the picture. Here the first song
// and its stream are opened.

bool loadMusic()
{
    return loadMusicFrom(musicFile);
}

bool loadMusicFrom(const char *path)
{
    return decodeMusicFrom(path) && openMusicStream();
}

bool decodeMusicFrom(const char *path)
{
    if (notRegularFile(path) || !SDL_LoadWAV(path, &musicSong.spec, &musicSong.data, &musicSong.length)) {
        consolePrintf("Failed to Load WAV at %s", path);
        return false;
    }
    musicSong.holders = new MusicHolders{1, musicSong.data};
    // A stream takes at most INT_MAX bytes in one put, and the loop puts a
    // whole copy at a time: longer music would never play.
    if (musicSong.length > static_cast<Uint32>(INT32_MAX)) {
        consolePrintf("Failed to Load WAV at %s", path);
        closeMusic();
        return false;
    }
    return true;
}

bool openMusicStream()
{
    musicDevice.stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &musicSong.spec, nullptr, nullptr);
    if (musicDevice.stream == nullptr) {
        consolePrintf("Failed to open music");
        closeMusic();
        return false;
    }
    // A restarted audio subsystem would otherwise try every driver and,
    // while no sound server runs, settle on one that never reaches a
    // speaker. Overriding, so a list in the environment cannot pick
    // another one either.
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver != nullptr) {
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
    }
    // Audio holds the event subsystem too; with a reference of our own it
    // stays up, on this thread, while the audio subsystem restarts on the
    // worker (SDL takes the thread that starts events as its main thread).
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    resetMusicFeed();
    watchStream();
    watchDeviceFrom(0, SDL_GetTicksNS());
    return true;
}

void beginPlayMusic()
{
    // A device that fails to start stays silent; the picture goes on.
    SDL_ResumeAudioStreamDevice(musicDevice.stream);
}

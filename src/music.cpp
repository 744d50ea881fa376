#include "music.h"

#include "app_state.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>

// The playback stream on the default device; open until the process ends.
static SDL_AudioStream *stream = nullptr;
// The whole decoded file, from loadMusic until closeMusic.
static Uint8 *wav_data = nullptr;
static Uint32 wav_data_len = 0;

bool loadMusic()
{
    SDL_AudioSpec spec;
    if (!SDL_LoadWAV(musicFile, &spec, &wav_data, &wav_data_len)) {
        printf("Failed to Load WAV at %s", musicFile);
        return false;
    }
    stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (stream == nullptr) {
        printf("Failed to open music");
        closeMusic();
        return false;
    }
    return true;
}

void beginPlayMusic()
{
    // A device that fails to start stays silent; the picture goes on.
    SDL_ResumeAudioStreamDevice(stream);
}

void frameUpdateMusic()
{
    if (wav_data == nullptr) {
        return;
    }
    // Topping up while a whole copy is still queued gives the next frame a
    // whole song's length to come round before the device could run dry.
    int32_t queued = SDL_GetAudioStreamQueued(stream);
    if (queued < static_cast<int32_t>(wav_data_len)) {
        // A failed put leaves the queue short, so the next frame tries again.
        SDL_PutAudioStreamData(stream, wav_data, static_cast<int>(wav_data_len));
    }
}

void closeMusic()
{
    SDL_free(wav_data);
    wav_data = nullptr;
    wav_data_len = 0;
}

int musicQueuedBytes()
{
    return SDL_GetAudioStreamQueued(stream);
}

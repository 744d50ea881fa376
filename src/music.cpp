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
    // A stream takes at most INT_MAX bytes in one put, and the loop puts a
    // whole copy at a time: longer music would never play.
    if (wav_data_len > static_cast<Uint32>(INT32_MAX)) {
        printf("Failed to Load WAV at %s", musicFile);
        closeMusic();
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
    if (musicNeedsCopy(SDL_GetAudioStreamQueued(stream), wav_data_len)) {
        // A failed put leaves the queue short, so the next frame tries again.
        SDL_PutAudioStreamData(stream, wav_data, static_cast<int>(wav_data_len));
    }
}

bool musicNeedsCopy(int queued, uint32_t copyBytes)
{
    // Topping up while a whole copy is still queued gives the next frame a
    // whole song's length to come round before the device could run dry.
    // Compared in 64 bits, so neither side wraps; when SDL cannot tell (-1),
    // a put every frame would pile up copies without bound.
    return queued >= 0 && static_cast<int64_t>(queued) < static_cast<int64_t>(copyBytes);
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

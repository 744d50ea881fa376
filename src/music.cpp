#include "music.h"

#include "app_state.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// Who still holds one decoded song: the program from loadMusic until
// closeMusic, and each whole copy handed to a stream until SDL lets go of
// it. Kept apart from wav_data because a stream may still hold an earlier
// song while a later one is loaded.
struct MusicHolders {
    std::atomic<int> count;
    Uint8 *data;
};

// The playback stream on the default device; open until the process ends.
static SDL_AudioStream *stream = nullptr;
// The whole decoded file, from loadMusic until closeMusic; the memory itself
// lives until its last holder lets go.
static Uint8 *wav_data = nullptr;
static Uint32 wav_data_len = 0;
static MusicHolders *wav_holders = nullptr;
// Songs released since the process started.
static std::atomic<int> releasedSongs{0};

static void dropMusicHolder(MusicHolders *holders)
{
    // The last holder releases the song. When that is a stream, this runs on
    // SDL's audio thread inside the stream's completion callback, which is
    // safe: SDL reads the data no more once it calls back, and it frees its
    // own copies of put data from the same callback.
    if (holders->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SDL_free(holders->data);
        delete holders;
        releasedSongs.fetch_add(1, std::memory_order_release);
    }
}

#if SDL_VERSION_ATLEAST(3, 4, 0)
static void SDLCALL streamLetGoOfMusic(void *holders, const void *, int)
{
    dropMusicHolder(static_cast<MusicHolders *>(holders));
}
#endif

// Queues the music from byte offset to its end. SDL 3.4 and later queue the
// decoded song itself, so a refill costs no copy of a long song; older SDL
// copies each put into the stream.
static bool putMusicFrom(Uint32 offset)
{
    const Uint8 *from = wav_data + offset;
    int length = static_cast<int>(wav_data_len - offset);
#if SDL_VERSION_ATLEAST(3, 4, 0)
    // Counted before the put: the stream may let go on its own thread
    // before the put returns.
    wav_holders->count.fetch_add(1, std::memory_order_relaxed);
    if (SDL_PutAudioStreamDataNoCopy(stream, from, length, streamLetGoOfMusic, wav_holders)) {
        return true;
    }
    // SDL calls back only for data it took.
    dropMusicHolder(wav_holders);
    return false;
#else
    return SDL_PutAudioStreamData(stream, from, length);
#endif
}

bool loadMusic()
{
    SDL_AudioSpec spec;
    if (!SDL_LoadWAV(musicFile, &spec, &wav_data, &wav_data_len)) {
        printf("Failed to Load WAV at %s", musicFile);
        return false;
    }
    wav_holders = new MusicHolders{1, wav_data};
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
        putMusicFrom(0);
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
    if (wav_holders == nullptr) {
        return;
    }
#if SDL_VERSION_ATLEAST(3, 4, 0)
    // A stream lets go of a queued copy when it reads on into the next one;
    // the last copy has none after it. Flushed, it is let go of once played.
    if (stream != nullptr) {
        SDL_FlushAudioStream(stream);
    }
#endif
    MusicHolders *holders = wav_holders;
    wav_holders = nullptr;
    wav_data = nullptr;
    wav_data_len = 0;
    dropMusicHolder(holders);
}

int musicQueuedBytes()
{
    return SDL_GetAudioStreamQueued(stream);
}

int musicReleases()
{
    return releasedSongs.load(std::memory_order_acquire);
}

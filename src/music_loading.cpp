#include "file_read.h"
#include "music.h"
#include "music_device.h"
#include "music_pulls.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <string>

// A song being decoded beside the picture, to take the place of the one
// playing. The worker owns the decoded fields until done is set; then the
// render thread does, until the song is taken or musicStopLoading.
struct MusicLoading {
    SDL_Thread *worker;
    SDL_AtomicInt done;
    char *path;
    bool failed;
    char error[256];
    SDL_AudioSpec spec;
    Uint8 *data;
    Uint32 length;
    // The song playing when the decoding began, held for the worker to
    // compare with (Escape lets go of the program's own hold while it runs).
    MusicHolders *against;
    SDL_AudioSpec againstSpec;
    Uint32 againstLength;
};
static MusicLoading loading = {nullptr, {0}, nullptr, false, "", {}, nullptr, 0, nullptr, {}, 0};

// Whether the decoded song is the one it was decoded against, sample for
// sample.
static bool sameAsPlaying()
{
    return loading.against != nullptr && loading.length == loading.againstLength &&
           loading.spec.format == loading.againstSpec.format &&
           loading.spec.channels == loading.againstSpec.channels &&
           loading.spec.freq == loading.againstSpec.freq &&
           SDL_memcmp(loading.data, loading.against->data, loading.length) == 0;
}

// SDL opens a file sharing only reading, so on Windows an editor's save of
// the song (moved aside, deleted, or written in place) would be refused for
// as long as the decoding reads it. The bytes are read with the sharing the
// shaders get, and decoded from memory. What cannot be read that way (or is
// empty) is left to SDL's own open, which words why as it always has.
static bool decodeWav(const char *path, SDL_AudioSpec *spec, Uint8 **data, Uint32 *length)
{
    if (notRegularFile(path)) {
        return SDL_SetError("not a regular file");
    }
    std::string bytes;
    if (!readWholeFile(path, &bytes) || bytes.empty()) {
        return SDL_LoadWAV(path, spec, data, length);
    }
    SDL_IOStream *io = SDL_IOFromConstMem(bytes.data(), bytes.size());
    return io != nullptr && SDL_LoadWAV_IO(io, true, spec, data, length);
}

static int SDLCALL decodeSong(void *)
{
    // On a machine with few cores the decoding would take turns with the
    // frames; they come first.
    SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
    loading.failed = !decodeWav(loading.path, &loading.spec, &loading.data, &loading.length);
    if (loading.failed) {
        SDL_strlcpy(loading.error, SDL_GetError(), sizeof loading.error);
    } else if (loading.length > static_cast<Uint32>(INT32_MAX) ||
               loading.length < SDL_AUDIO_FRAMESIZE(loading.spec)) {
        // Too long for one put, or not one whole sample: neither can loop.
        SDL_strlcpy(loading.error, loading.length > 0 ? "longer than a stream can take" : "no samples",
                    sizeof loading.error);
        SDL_free(loading.data);
        loading.data = nullptr;
        loading.failed = true;
    } else if (sameAsPlaying()) {
        // A save of the same song (a touch, an export of the same mix) is no
        // change: the music plays on uncut.
        SDL_free(loading.data);
        loading.data = nullptr;
    }
    if (loading.against != nullptr) {
        dropMusicHolder(loading.against);
        loading.against = nullptr;
    }
    SDL_SetAtomicInt(&loading.done, 1);
    return 0;
}

bool musicStartLoading(const char *path)
{
    if (loading.worker != nullptr) {
        return false;
    }
    // A newer save wins over a song decoded but not yet taken.
    SDL_free(loading.data);
    loading.data = nullptr;
    SDL_free(loading.path);
    loading.path = SDL_strdup(path);
    SDL_SetAtomicInt(&loading.done, 0);
    if (musicSong.holders != nullptr) {
        musicSong.holders->count.fetch_add(1, std::memory_order_relaxed);
        loading.against = musicSong.holders;
        loading.againstSpec = musicSong.spec;
        loading.againstLength = musicSong.length;
    }
    loading.worker = SDL_CreateThread(decodeSong, "MusicDecode", nullptr);
    if (loading.worker == nullptr) {
        if (loading.against != nullptr) {
            dropMusicHolder(loading.against);
            loading.against = nullptr;
        }
        loading.failed = true;
        SDL_strlcpy(loading.error, SDL_GetError(), sizeof loading.error);
        SDL_SetAtomicInt(&loading.done, 1);
    }
    return true;
}

int musicLoadingDone()
{
    if (loading.worker != nullptr) {
        if (SDL_GetAtomicInt(&loading.done) == 0) {
            return 0;
        }
        SDL_WaitThread(loading.worker, nullptr);
        loading.worker = nullptr;
    }
    if (loading.failed) {
        loading.failed = false;
        return -1;
    }
    return loading.data != nullptr ? 1 : 0;
}

const char *musicLoadingError()
{
    return loading.error;
}

bool musicTakeLoaded(double songSeconds, bool play)
{
    // The stream is the worker's while a lost device is being opened again.
    if (loading.data == nullptr || !musicStreamInHand()) {
        return false;
    }
    // The old song fades out in its own format, which the stream keeps for
    // what it already holds.
    musicPause();
    if (!SDL_SetAudioStreamFormat(musicDevice.stream, &loading.spec, nullptr)) {
        SDL_strlcpy(loading.error, SDL_GetError(), sizeof loading.error);
        SDL_free(loading.data);
        loading.data = nullptr;
        if (play) {
            musicPlayFrom(songSeconds);
        }
        return false;
    }
    closeMusic();
    musicSong.spec = loading.spec;
    musicSong.data = loading.data;
    musicSong.length = loading.length;
    musicSong.holders = new MusicHolders{1, musicSong.data};
    loading.data = nullptr;
    updatePullLatency();
    if (play) {
        musicPlayFrom(songSeconds);
    }
    return true;
}

bool musicStopLoading()
{
    if (loading.worker != nullptr) {
        if (SDL_GetAtomicInt(&loading.done) == 0) {
            SDL_DetachThread(loading.worker);
            loading.worker = nullptr;
            return false;
        }
        SDL_WaitThread(loading.worker, nullptr);
        loading.worker = nullptr;
    }
    SDL_free(loading.data);
    loading.data = nullptr;
    SDL_free(loading.path);
    loading.path = nullptr;
    return true;
}

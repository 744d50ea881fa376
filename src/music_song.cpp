#include "music.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>

MusicSong musicSong = {nullptr, 0, {}, nullptr};

// Songs released since the process started; bumped on whichever thread lets
// go last, read by tests.
static std::atomic<int> releasedSongs{0};

void dropMusicHolder(MusicHolders *holders)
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
void SDLCALL streamLetGoOfMusic(void *holders, const void *, int)
{
    dropMusicHolder(static_cast<MusicHolders *>(holders));
}
#endif

int64_t songCopyFrames()
{
    return musicSong.length / SDL_AUDIO_FRAMESIZE(musicSong.spec);
}

int64_t songFrameAt(double seconds)
{
    double frames = std::floor(seconds * musicSong.spec.freq);
    // A year of frames at the highest rate fits many times over.
    constexpr double longest = 1e15;
    return static_cast<int64_t>(frames < -longest ? -longest : (frames > longest ? longest : frames));
}

uint64_t musicCopyFrames()
{
    return musicSong.data == nullptr ? 0 : static_cast<uint64_t>(songCopyFrames());
}

int musicRate()
{
    return musicSong.spec.freq;
}

int musicReleases()
{
    return releasedSongs.load(std::memory_order_acquire);
}

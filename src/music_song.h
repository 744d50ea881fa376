#pragma once

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>

// Who still holds one decoded song: the program from loadMusic until
// closeMusic, and each whole copy handed to a stream until SDL lets go of
// it. Kept apart from the song playing because a stream may still hold an
// earlier song while a later one is loaded.
struct MusicHolders {
    std::atomic<int> count;
    Uint8 *data;
};

// The song playing: the whole decoded file and its format, for each stream
// opened on it. The render thread's, from loadMusic (or musicTakeLoaded)
// until closeMusic; the memory itself lives until its last holder lets go.
struct MusicSong {
    Uint8 *data;
    Uint32 length;
    SDL_AudioSpec spec;
    MusicHolders *holders;
};
extern MusicSong musicSong;

// Lets go of one hold; the last one frees the song, on whichever thread
// that is.
void dropMusicHolder(MusicHolders *holders);

#if SDL_VERSION_ATLEAST(3, 4, 0)
// The stream's completion callback for a copy put without copying.
void SDLCALL streamLetGoOfMusic(void *holders, const void *, int);
#endif

// Sample frames in one copy of the song playing.
int64_t songCopyFrames();

// The music's frame for seconds from its entry.
int64_t songFrameAt(double seconds);

// Soak companion: drives the music unit as the frame loop does, at about
// 60 frames a second on SDL's dummy device, and reports the largest queue
// it ever saw and the smallest just before a refill. Run from a directory
// beside an assets/ folder, like kettlemoor; the argument is the seconds
// to run.
#include "app_state.h"
#include "music.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 600.0;
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_AUDIO) || !loadMusic()) {
        return 1;
    }
    // The stream holds whole copies up to a floor of sound: one copy past
    // it at most.
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(musicFile, &spec, &data, &length)) {
        return 1;
    }
    SDL_free(data);
    int copy = static_cast<int>(length);
    int floorBytes = spec.freq * musicFloorMs / 1000 * SDL_AUDIO_FRAMESIZE(spec);
    beginPlayMusic();
    frameUpdateMusic(0);
    int most = musicQueuedBytes();
    int least = most;
    Uint64 end = SDL_GetTicks() + static_cast<Uint64>(seconds * 1000.0);
    while (SDL_GetTicks() < end) {
        SDL_Delay(16);
        least = std::min(least, musicQueuedBytes());
        frameUpdateMusic(0);
        most = std::max(most, musicQueuedBytes());
    }
    printf("copy %d bytes, most queued %d (%.2f copies), least before a refill %d\n", copy, most,
           static_cast<double>(most) / copy, least);
    return most <= std::max(copy, floorBytes) + copy && least > 0 ? 0 : 2;
}

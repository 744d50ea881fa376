#include "music_heard_web.h"
#include "music_pulls.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <emscripten.h>

#include <cmath>

// The real call, which the wrapper builds on.
#undef SDL_SetAudioStreamGetCallback

// The seconds until the sound pulled now is heard, or -1 while the page
// cannot tell (its sound has not begun, or SDL plays through a processor of
// its own).
EM_JS(double, unheardSeconds, (), {
    var unheard = Module['kettlemoorUnheard'];
    return unheard ? unheard() : -1;
});

// No browser holds that much sound between the page and the listener: a
// figure past it (or not a number at all) comes from a broken timestamp,
// and in frames it would overflow the music's count.
static constexpr double longestUnheard = 10;

// The music's own pull callback; the program has one stream at a time.
static SDL_AudioStreamCallback musicPullCallback = nullptr;

// Runs with the stream locked, as the callback it wraps does, on the
// page's thread: the only one a browser build has.
static void SDLCALL notePullHeard(void *userdata, SDL_AudioStream *stream, int additional, int total)
{
    double unheard = unheardSeconds();
    if (unheard >= 0 && unheard <= longestUnheard) {
        musicPuts.latencyFrames = std::llround(unheard * musicSong.spec.freq);
    }
    musicPullCallback(userdata, stream, additional, total);
}

bool webSetAudioStreamGetCallback(SDL_AudioStream *stream, SDL_AudioStreamCallback callback, void *userdata)
{
    musicPullCallback = callback;
    return SDL_SetAudioStreamGetCallback(stream, callback != nullptr ? notePullHeard : nullptr, userdata);
}

#pragma once

// The music's clock dates each pull by how far behind it the device plays,
// a fixed count of buffers for a driver that does not say. A browser says:
// the page knows which of the frames it has been handed are still to be
// heard, from the audio context's output timestamp. This header, included
// ahead of every unit of the browser build (web/CMakeLists.txt), puts a
// wrapper in place of the call that sets the stream's pull callback, so
// that each pull is dated by what the page measures, and the units
// themselves are the desktop's.
#include <SDL3/SDL_audio.h>

bool webSetAudioStreamGetCallback(SDL_AudioStream *stream, SDL_AudioStreamCallback callback, void *userdata);
#define SDL_SetAudioStreamGetCallback webSetAudioStreamGetCallback

#pragma once

#include <SDL3/SDL.h>

// The playback stream on the default device, and what the render thread
// last saw of it, to notice one that has stopped playing without saying
// so, and the rate it is played at. The render thread's, from loadMusic
// until endMusic; stream is nullptr while the device is lost and a new one
// is being opened.
struct MusicDevice {
    SDL_AudioStream *stream;
    int lastQueued;
    Uint64 lastDrainedAt;
    Uint64 overdueSince; // the first look that found it too long undrained, or 0
    float ratio;
};
extern MusicDevice musicDevice;

// Whether the render thread may use the stream now: there is one, and no
// worker owns the audio.
bool musicStreamInHand();

// Keeps the stream alive across a lost device, once a frame; false while
// there is none to put music into. A stream opened after a lost one is
// handed to startNewStream (the caller's: its pulls reported, its music
// resumed) before it is watched for a stall.
bool keepMusicDevice(Uint64 now, void (*startNewStream)());

// Starts watching the stream for a stall afresh, from queued bytes at now.
void watchDeviceFrom(int queued, Uint64 now);

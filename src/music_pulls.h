#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

// What the pull callback needs to date the music. Written by the render
// thread and read by the device's thread in its callback, both holding the
// stream's lock (SDL holds it while it calls back, and it is recursive);
// lives as long as the process.
struct MusicPuts {
    // The music's frame, counted from its entry, of the first frame put
    // since the stream last started afresh; negative when silence comes
    // first.
    int64_t base;
    // Frames put since then, silence and fades included.
    int64_t frames;
    // Frames the device still has to play out after a pull, where known.
    int64_t latencyFrames;
    // Whether music is queued at all: not before the entry, nor while paused.
    bool playing;
    // Changes whenever the stream starts afresh, so the clock never mixes
    // readings from before with those after.
    uint32_t epoch;
};
extern MusicPuts musicPuts;

// Makes a newly opened stream report its pulls, starting its count afresh.
void watchStream();

// Asks the device how far behind a pull it plays, for the song now playing.
void updatePullLatency();

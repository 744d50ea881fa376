#pragma once

#include <cstddef>
#include <vector>

// The decoded music as 32-bit float samples in its own rate and channels.
struct Music {
    std::vector<float> samples;
    int rate = 0;
    int channels = 0;
};

// Loads musicFile, converted from whatever the WAV holds. Returns false
// after a message.
bool loadMusicSamples(Music *music);

// The time in seconds at which the program queues its music when it draws
// fps frames a second: the start of the frame after the report of second 6.
double musicEntry(int fps);

// The sound track as a stream of f32le bytes: silence until the music's
// entry, then whole copies of the music back to back, cut at the end of
// the video.
struct SoundTrack {
    const Music *music = nullptr;
    size_t silentSamples = 0;
    size_t totalSamples = 0;
    size_t bytesWritten = 0;
};

SoundTrack makeSoundTrack(const Music &music, double entry, double duration);

// Writes what fd takes without blocking (fd is non-blocking). Returns false
// when the write fails (the reader has gone).
bool feedSound(SoundTrack *track, int fd);

bool soundFinished(const SoundTrack &track);

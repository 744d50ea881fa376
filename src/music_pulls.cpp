#include "music.h"
#include "music_device.h"
#include "music_pulls.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>

MusicPuts musicPuts = {0, 0, 0, false, 0};

// The newest reading, published by the device's thread to the render
// thread with a sequence count (odd while it is written), so neither ever
// waits for the other. Lives as long as the process.
struct MusicReadings {
    std::atomic<uint32_t> seq;
    std::atomic<uint64_t> at;
    std::atomic<int64_t> frame;
    std::atomic<uint32_t> epoch;
};
static MusicReadings readings = {{0}, {0}, {0}, {0}};

// Runs on the device's thread just before each pull, with the stream
// locked: what was put less what the stream still holds has been pulled,
// and the device starts on the next frame now.
static void SDLCALL notePull(void *, SDL_AudioStream *pulled, int, int)
{
    Uint64 now = SDL_GetTicksNS();
    int queued = SDL_GetAudioStreamQueued(pulled);
    if (!musicPuts.playing || queued < 0) {
        return;
    }
    int64_t frame = musicPuts.base + musicPuts.frames - queued / SDL_AUDIO_FRAMESIZE(musicSong.spec) -
                    musicPuts.latencyFrames;
    uint32_t seq = readings.seq.load(std::memory_order_relaxed);
    readings.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    readings.at.store(now, std::memory_order_relaxed);
    readings.frame.store(frame, std::memory_order_relaxed);
    readings.epoch.store(musicPuts.epoch, std::memory_order_relaxed);
    readings.seq.store(seq + 2, std::memory_order_release);
}

// How far behind a pull the device plays: nothing for the drivers that
// write each pull at once; one of its buffers for PulseAudio, where SDL
// asks the server to hold no more than a buffer ahead of the sound (its
// target length, with the server sizing the sink's own buffer to fit);
// else about two of its buffers, as media players assume where a device
// does not say. Against a PulseAudio sink played like a card, a pull of a
// 75 ms device buffer was heard 54 ms later (two buffers put the picture
// 85 ms behind the sound). Asked without the stream's lock: SDL takes the
// device's lock for it, and the device's thread holds that while it waits
// for the stream's.
static int64_t deviceLatencyFrames()
{
    const char *driver = SDL_GetCurrentAudioDriver();
    SDL_AudioSpec device;
    int frames = 0;
    if (driver != nullptr && (SDL_strcmp(driver, "disk") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        return 0;
    }
    int64_t buffers = driver != nullptr && SDL_strcmp(driver, "pulseaudio") == 0 ? 1 : 2;
    if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(musicDevice.stream), &device, &frames) &&
        device.freq > 0) {
        return buffers * frames * musicSong.spec.freq / device.freq;
    }
    return 0;
}

void watchStream()
{
    int64_t latency = deviceLatencyFrames();
    SDL_LockAudioStream(musicDevice.stream);
    musicPuts.playing = false;
    musicPuts.base = 0;
    musicPuts.frames = 0;
    musicPuts.epoch++;
    musicPuts.latencyFrames = latency;
    SDL_SetAudioStreamGetCallback(musicDevice.stream, notePull, nullptr);
    SDL_UnlockAudioStream(musicDevice.stream);
}

void updatePullLatency()
{
    int64_t latency = deviceLatencyFrames();
    SDL_LockAudioStream(musicDevice.stream);
    musicPuts.latencyFrames = latency;
    SDL_UnlockAudioStream(musicDevice.stream);
}

bool musicReading(MusicReading *reading)
{
    if (!musicStreamInHand() || !musicPuts.playing) {
        return false;
    }
    // The device's thread may be writing; it writes for a few nanoseconds
    // every few milliseconds, so a few tries always find a whole reading.
    for (int tries = 0; tries < 8; tries++) {
        uint32_t before = readings.seq.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            continue;
        }
        MusicReading read = {readings.at.load(std::memory_order_relaxed),
                             readings.frame.load(std::memory_order_relaxed),
                             readings.epoch.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (readings.seq.load(std::memory_order_relaxed) == before) {
            *reading = read;
            return read.epoch == musicPuts.epoch && read.atNs != 0;
        }
    }
    return false;
}

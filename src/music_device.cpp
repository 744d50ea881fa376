#include "music.h"
#include "music_device.h"
#include "music_song.h"

#include <SDL3/SDL.h>

MusicDevice musicDevice = {nullptr, 0, 0, 0, 1.0f};

// The reopening (or, at the end, the closing) in progress, if any. The
// worker owns the audio subsystem while it runs: the render thread then
// makes no SDL audio or event call at all, so it never waits for a sound
// server and never races SDL's subsystem shutdown. The render thread's for
// the life of the process, but for what is handed to the worker.
struct MusicReopening {
    SDL_Thread *worker;
    SDL_AtomicInt done;
    // Handed to the worker (the lost stream) and back (the new one); each
    // is touched by one thread at a time, ordered by the thread's start and
    // by done.
    SDL_AudioStream *lostStream;
    SDL_AudioStream *reopenedStream;
    // Failed reopenings in a row, when the last one started and when the
    // next one may. Counted from the start, so a slow attempt does not push
    // the next one later.
    int failures;
    Uint64 startedAt;
    Uint64 nextAt;
};
static MusicReopening reopening = {nullptr, {0}, nullptr, nullptr, 0, 0, 0};

// A device thread starved by a busy machine stalls for a few frames, never
// for this long.
static constexpr Uint64 stallLimitNs = 2 * SDL_NS_PER_SECOND;
// A program stopped whole (SIGSTOP, a debugger, a suspended machine) comes
// back with its device's thread stopped as long: the first look after it
// may come before the device has had its turn to pull. It is given this
// long to, many times a device's period, before it is taken for lost.
static constexpr Uint64 stallGraceNs = SDL_NS_PER_SECOND / 2;

bool musicStreamInHand()
{
    return musicDevice.stream != nullptr && reopening.worker == nullptr;
}

void watchDeviceFrom(int queued, Uint64 now)
{
    musicDevice.lastQueued = queued;
    musicDevice.lastDrainedAt = now;
    musicDevice.overdueSince = 0;
}

// On the worker: the lost stream goes (and with it the device it opened),
// then the audio subsystem.
static void dropAudio()
{
    if (reopening.lostStream != nullptr) {
        SDL_DestroyAudioStream(reopening.lostStream);
        reopening.lostStream = nullptr;
    }
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

// Runs on the worker: the lost stream goes, the audio subsystem restarts on
// the driver the program started with, and the default device opens again.
// Only a restart reconnects: a backend that lost its server keeps a silent
// stand-in device that reopening would only find again.
static int SDLCALL reopenMusic(void *)
{
    dropAudio();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        reopening.reopenedStream =
            SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &musicSong.spec, nullptr, nullptr);
        if (reopening.reopenedStream != nullptr) {
            SDL_ResumeAudioStreamDevice(reopening.reopenedStream);
        }
    }
    SDL_SetAtomicInt(&reopening.done, 1);
    return 0;
}

static void startReopening(Uint64 now)
{
    SDL_SetAtomicInt(&reopening.done, 0);
    reopening.reopenedStream = nullptr;
    reopening.startedAt = now;
    reopening.worker = SDL_CreateThread(reopenMusic, "MusicReopen", nullptr);
    if (reopening.worker == nullptr) {
        // Not even a thread to be had: try again later, like a failed open.
        SDL_SetAtomicInt(&reopening.done, 1);
        reopening.failures++;
        reopening.nextAt = now + musicRetryDelayNs(reopening.failures);
    }
}

static void deviceLost(Uint64 now)
{
    reopening.lostStream = musicDevice.stream;
    musicDevice.stream = nullptr;
    reopening.failures = 0;
    startReopening(now);
}

// Whether SDL has said that the device under the stream went away. Every
// event is taken off the queue: nothing else here reads SDL's events, and
// they would pile up.
static bool deviceRemoved()
{
    bool removed = false;
    SDL_AudioDeviceID ours = SDL_GetAudioStreamDevice(musicDevice.stream);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type != SDL_EVENT_AUDIO_DEVICE_REMOVED || event.adevice.recording) {
            continue;
        }
        // The removal names the physical device; a stream opened on the
        // default stays on it only when SDL found nothing to move it to.
        const char *name = SDL_GetAudioDeviceName(event.adevice.which);
        const char *ourName = SDL_GetAudioDeviceName(ours);
        if (event.adevice.which == ours ||
            (name != nullptr && ourName != nullptr && SDL_strcmp(name, ourName) == 0)) {
            removed = true;
        }
    }
    return removed;
}

// Whether the stream holds music that the device has not taken for too
// long: backends that lose their server without a word stop pulling. A
// stream with nothing ready for the device is not held up by it: SDL keeps
// back the last few frames for its resampler until more come, and a song
// shorter than that never leaves the queue.
static bool deviceStalled(int queued, Uint64 now)
{
    if (queued <= 0 || queued < musicDevice.lastQueued ||
        SDL_GetAudioStreamAvailable(musicDevice.stream) <= 0) {
        musicDevice.lastDrainedAt = now;
    }
    if (now - musicDevice.lastDrainedAt <= stallLimitNs) {
        musicDevice.overdueSince = 0;
        return false;
    }
    if (musicDevice.overdueSince == 0) {
        musicDevice.overdueSince = now;
    }
    return now - musicDevice.overdueSince >= stallGraceNs;
}

// Collects a finished reopening: the new stream starts where the picture
// expects the music to be, or the next attempt is scheduled.
static void finishReopening(Uint64 now, void (*startNewStream)())
{
    SDL_WaitThread(reopening.worker, nullptr);
    reopening.worker = nullptr;
    if (reopening.reopenedStream == nullptr) {
        reopening.failures++;
        reopening.nextAt = reopening.startedAt + musicRetryDelayNs(reopening.failures);
        return;
    }
    musicDevice.stream = reopening.reopenedStream;
    reopening.reopenedStream = nullptr;
    reopening.failures = 0;
    SDL_SetAudioStreamFrequencyRatio(musicDevice.stream, musicDevice.ratio);
    startNewStream();
    watchDeviceFrom(SDL_GetAudioStreamQueued(musicDevice.stream), now);
}

bool keepMusicDevice(Uint64 now, void (*startNewStream)())
{
    if (reopening.worker != nullptr) {
        if (SDL_GetAtomicInt(&reopening.done) == 0) {
            return false;
        }
        finishReopening(now, startNewStream);
    }
    if (musicDevice.stream == nullptr) {
        if (now >= reopening.nextAt) {
            startReopening(now);
        }
        return false;
    }
    if (deviceRemoved() || deviceStalled(SDL_GetAudioStreamQueued(musicDevice.stream), now)) {
        deviceLost(now);
        return false;
    }
    return true;
}

// Runs on the worker when the program ends.
static int SDLCALL endAudio(void *)
{
    dropAudio();
    SDL_SetAtomicInt(&reopening.done, 1);
    return 0;
}

// Waits until the worker has finished or until the deadline; whether it has
// finished (and is collected).
static bool collectWorker(Uint64 deadline)
{
    while (SDL_GetAtomicInt(&reopening.done) == 0) {
        if (SDL_GetTicksNS() >= deadline) {
            return false;
        }
        SDL_Delay(1);
    }
    SDL_WaitThread(reopening.worker, nullptr);
    reopening.worker = nullptr;
    return true;
}

bool endMusic()
{
    // Closing is normally quick; a server that does not answer can hold it
    // for ever, and the show has already gone from the screen.
    constexpr Uint64 endLimitNs = SDL_NS_PER_SECOND / 2;
    Uint64 deadline = SDL_GetTicksNS() + endLimitNs;
    if (reopening.worker != nullptr) {
        if (!collectWorker(deadline)) {
            return false;
        }
        musicDevice.stream = reopening.reopenedStream;
        reopening.reopenedStream = nullptr;
    }
    // The worker takes the stream, as it does when reopening, so that this
    // thread never waits on a server; the worker is collected above first.
    reopening.lostStream = musicDevice.stream;
    musicDevice.stream = nullptr;
    SDL_SetAtomicInt(&reopening.done, 0);
    reopening.worker = SDL_CreateThread(endAudio, "MusicEnd", nullptr);
    if (reopening.worker == nullptr) {
        return false;
    }
    return collectWorker(deadline);
}

void musicSetRate(double ratio)
{
    musicDevice.ratio = static_cast<float>(ratio);
    // A stream being opened again takes the ratio once it is in hand.
    if (musicStreamInHand()) {
        SDL_SetAudioStreamFrequencyRatio(musicDevice.stream, musicDevice.ratio);
    }
}

uint64_t musicRetryDelayNs(int failures)
{
    // Doubling from half a second, capped so that a server that comes back
    // is found within five seconds even when opening takes a busy machine
    // a second or more.
    constexpr uint64_t longest = 3 * SDL_NS_PER_SECOND;
    uint64_t delay = SDL_NS_PER_SECOND / 2;
    for (int i = 1; i < failures && delay < longest; i++) {
        delay *= 2;
    }
    return delay < longest ? delay : longest;
}

int musicQueuedBytes()
{
    // While a new device is being opened, the worker owns the audio.
    if (reopening.worker != nullptr) {
        return -1;
    }
    return SDL_GetAudioStreamQueued(musicDevice.stream);
}

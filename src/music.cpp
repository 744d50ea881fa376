#include "music.h"

#include "app_state.h"
#include "music_clock.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>

// Who still holds one decoded song: the program from loadMusic until
// closeMusic, and each whole copy handed to a stream until SDL lets go of
// it. Kept apart from wav_data because a stream may still hold an earlier
// song while a later one is loaded.
struct MusicHolders {
    std::atomic<int> count;
    Uint8 *data;
};

// The playback stream on the default device. Owned by the render thread;
// nullptr while the device is lost and a new one is being opened.
static SDL_AudioStream *stream = nullptr;
// The whole decoded file, from loadMusic until closeMusic; the memory itself
// lives until its last holder lets go.
static Uint8 *wav_data = nullptr;
static Uint32 wav_data_len = 0;
// Its format, for each stream opened on it.
static SDL_AudioSpec wav_spec;
static MusicHolders *wav_holders = nullptr;
// Songs released since the process started.
static std::atomic<int> releasedSongs{0};

static void dropMusicHolder(MusicHolders *holders)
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
static void SDLCALL streamLetGoOfMusic(void *holders, const void *, int)
{
    dropMusicHolder(static_cast<MusicHolders *>(holders));
}
#endif

// What the pull callback needs to date the music. Written by the render
// thread and read by the callback, both holding the stream's lock (SDL
// holds it while it calls back, and it is recursive).
// The music's frame, counted from its entry, of the first frame put since
// the stream last started afresh; negative when silence comes first.
static int64_t putBase = 0;
// Frames put since then, silence and fades included.
static int64_t putFrames = 0;
// Frames the device still has to play out after a pull, where known.
static int64_t latencyFrames = 0;
// Whether music is queued at all: not before the entry, nor while paused.
static bool playing = false;
// Changes whenever the stream starts afresh, so the clock never mixes
// readings from before with those after.
static uint32_t playEpoch = 0;

// The newest reading, published by the device's thread to the render
// thread with a sequence count (odd while it is written), so neither ever
// waits for the other.
static std::atomic<uint32_t> readingSeq{0};
static std::atomic<uint64_t> readingAt{0};
static std::atomic<int64_t> readingFrame{0};
static std::atomic<uint32_t> readingEpoch{0};

// Runs on the device's thread just before each pull, with the stream
// locked: what was put less what the stream still holds has been pulled,
// and the device starts on the next frame now.
static void SDLCALL notePull(void *, SDL_AudioStream *pulled, int, int)
{
    Uint64 now = SDL_GetTicksNS();
    int queued = SDL_GetAudioStreamQueued(pulled);
    if (!playing || queued < 0) {
        return;
    }
    int64_t frame = putBase + putFrames - queued / SDL_AUDIO_FRAMESIZE(wav_spec) - latencyFrames;
    uint32_t seq = readingSeq.load(std::memory_order_relaxed);
    readingSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    readingAt.store(now, std::memory_order_relaxed);
    readingFrame.store(frame, std::memory_order_relaxed);
    readingEpoch.store(playEpoch, std::memory_order_relaxed);
    readingSeq.store(seq + 2, std::memory_order_release);
}

// Queues length bytes of the music from byte offset, counted for the
// readings. SDL 3.4 and later queue the decoded song itself, so a refill
// costs no copy of a long song; older SDL copies each put into the stream.
static bool putMusic(Uint32 offset, Uint32 length)
{
    const Uint8 *from = wav_data + offset;
    int bytes = static_cast<int>(length);
    SDL_LockAudioStream(stream);
#if SDL_VERSION_ATLEAST(3, 4, 0)
    // Counted before the put: the stream may let go on its own thread
    // before the put returns.
    wav_holders->count.fetch_add(1, std::memory_order_relaxed);
    bool put = SDL_PutAudioStreamDataNoCopy(stream, from, bytes, streamLetGoOfMusic, wav_holders);
    if (!put) {
        // SDL calls back only for data it took.
        dropMusicHolder(wav_holders);
    }
#else
    bool put = SDL_PutAudioStreamData(stream, from, bytes);
#endif
    if (put) {
        putFrames += bytes / SDL_AUDIO_FRAMESIZE(wav_spec);
    }
    SDL_UnlockAudioStream(stream);
    return put;
}

// Queues the music from byte offset to its end.
static bool putMusicFrom(Uint32 offset)
{
    return putMusic(offset, wav_data_len - offset);
}

// Whether the music has entered, whether it is paused, and where the
// picture last said it stands in the music (seconds from the entry): a
// stream opened again starts there.
static bool entered = false;
static bool paused = false;
static double pictureSongSeconds = 0;

// What the render thread last saw of the stream, to notice one that has
// stopped playing without saying so.
static int lastQueued = 0;
static Uint64 lastDrainedAt = 0;
// A device thread starved by a busy machine stalls for a few frames, never
// for this long.
static constexpr Uint64 stallLimitNs = 2 * SDL_NS_PER_SECOND;

// The reopening (or, at the end, the closing) in progress, if any. The
// worker owns the audio subsystem while it runs: the render thread then
// makes no SDL audio or event call at all, so it never waits for a sound
// server and never races SDL's subsystem shutdown.
static SDL_Thread *reopener = nullptr;
static SDL_AtomicInt reopenDone;
// Handed to the worker (the lost stream) and back (the new one); each is
// touched by one thread at a time, ordered by the thread's start and by
// reopenDone.
static SDL_AudioStream *lostStream = nullptr;
static SDL_AudioStream *reopenedStream = nullptr;
// Failed reopenings in a row, when the last one started and when the next
// one may. Counted from the start, so a slow attempt does not push the
// next one later.
static int reopenFailures = 0;
static Uint64 reopenStartedAt = 0;
static Uint64 nextReopenAt = 0;

// A cut is faded over this long, so it does not click.
static constexpr int fadeMs = 5;

static int64_t copyFrames()
{
    return wav_data_len / SDL_AUDIO_FRAMESIZE(wav_spec);
}

// Queues frames of the music from frame at (wrapping round the copy),
// faded in or out: converted to float for the ramp and back.
static void putFaded(int64_t at, int frames, bool in)
{
    int frameBytes = SDL_AUDIO_FRAMESIZE(wav_spec);
    int64_t copy = copyFrames();
    if (copy <= 0 || frames <= 0) {
        return;
    }
    Uint8 *raw = static_cast<Uint8 *>(SDL_malloc(static_cast<size_t>(frames) * frameBytes));
    if (raw == nullptr) {
        return;
    }
    for (int i = 0; i < frames; i++) {
        SDL_memcpy(raw + static_cast<size_t>(i) * frameBytes, wav_data + ((at + i) % copy) * frameBytes,
                   frameBytes);
    }
    SDL_AudioSpec floats = {SDL_AUDIO_F32, wav_spec.channels, wav_spec.freq};
    Uint8 *converted = nullptr;
    int convertedBytes = 0;
    if (SDL_ConvertAudioSamples(&wav_spec, raw, frames * frameBytes, &floats, &converted, &convertedBytes)) {
        float *samples = reinterpret_cast<float *>(converted);
        for (int i = 0; i < frames; i++) {
            float gain = in ? static_cast<float>(i) / frames : static_cast<float>(frames - 1 - i) / frames;
            for (int c = 0; c < wav_spec.channels; c++) {
                samples[i * wav_spec.channels + c] *= gain;
            }
        }
        Uint8 *back = nullptr;
        int backBytes = 0;
        if (SDL_ConvertAudioSamples(&floats, converted, convertedBytes, &wav_spec, &back, &backBytes) &&
            SDL_PutAudioStreamData(stream, back, backBytes)) {
            putFrames += backBytes / frameBytes;
        }
        SDL_free(back);
    }
    SDL_free(converted);
    SDL_free(raw);
}

// Queues frames of silence.
static void putSilence(int64_t frames)
{
    static Uint8 quiet[16384];
    int frameBytes = SDL_AUDIO_FRAMESIZE(wav_spec);
    SDL_memset(quiet, SDL_GetSilenceValueForFormat(wav_spec.format), sizeof quiet);
    int64_t chunk = static_cast<int64_t>(sizeof quiet) / frameBytes;
    while (frames > 0) {
        int64_t now = frames < chunk ? frames : chunk;
        if (!SDL_PutAudioStreamData(stream, quiet, static_cast<int>(now * frameBytes))) {
            return;
        }
        putFrames += now;
        frames -= now;
    }
}

// Empties the stream where it plays, fading out what it was playing.
static void cutMusic()
{
    int64_t fade = static_cast<int64_t>(wav_spec.freq) * fadeMs / 1000;
    int64_t at = putBase + putFrames - SDL_GetAudioStreamQueued(stream) / SDL_AUDIO_FRAMESIZE(wav_spec);
    SDL_ClearAudioStream(stream);
    putBase = at;
    putFrames = 0;
    if (playing && at >= 0) {
        putFaded(at, static_cast<int>(fade), false);
    }
}

// Plays the music from frame from of its run since the entry (silence
// first when negative), now, on the stream there is. fadeIn fades in a
// start inside the song; a stream opened afresh after a lost device starts
// cleanly, as the device itself was cut.
static void startMusicAt(int64_t from, bool fadeIn)
{
    SDL_LockAudioStream(stream);
    cutMusic();
    // What the fade-out adds comes before the new start.
    putBase = from - putFrames;
    playEpoch++;
    playing = true;
    int64_t copy = copyFrames();
    if (from < 0) {
        putSilence(-from);
        putMusicFrom(0);
    } else if (copy > 0) {
        int64_t offset = from % copy;
        int64_t fade = static_cast<int64_t>(wav_spec.freq) * fadeMs / 1000;
        if (fadeIn && offset > 0 && fade < copy) {
            putFaded(offset, static_cast<int>(fade), true);
            offset = (offset + fade) % copy;
        }
        putMusicFrom(static_cast<Uint32>(offset * SDL_AUDIO_FRAMESIZE(wav_spec)));
    }
    SDL_UnlockAudioStream(stream);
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
    if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(stream), &device, &frames) && device.freq > 0) {
        return buffers * frames * wav_spec.freq / device.freq;
    }
    return 0;
}

// Makes a newly opened stream report its pulls.
static void watchStream()
{
    int64_t latency = deviceLatencyFrames();
    SDL_LockAudioStream(stream);
    playing = false;
    putBase = 0;
    putFrames = 0;
    playEpoch++;
    latencyFrames = latency;
    SDL_SetAudioStreamGetCallback(stream, notePull, nullptr);
    SDL_UnlockAudioStream(stream);
}

// The music's frame for seconds from its entry.
static int64_t songFrameAt(double seconds)
{
    double frames = std::floor(seconds * wav_spec.freq);
    // A year of frames at the highest rate fits many times over.
    constexpr double longest = 1e15;
    return static_cast<int64_t>(frames < -longest ? -longest : (frames > longest ? longest : frames));
}

bool loadMusic()
{
    return loadMusicFrom(musicFile);
}

bool loadMusicFrom(const char *path)
{
    if (!SDL_LoadWAV(path, &wav_spec, &wav_data, &wav_data_len)) {
        printf("Failed to Load WAV at %s", path);
        return false;
    }
    wav_holders = new MusicHolders{1, wav_data};
    // A stream takes at most INT_MAX bytes in one put, and the loop puts a
    // whole copy at a time: longer music would never play.
    if (wav_data_len > static_cast<Uint32>(INT32_MAX)) {
        printf("Failed to Load WAV at %s", path);
        closeMusic();
        return false;
    }
    stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &wav_spec, nullptr, nullptr);
    if (stream == nullptr) {
        printf("Failed to open music");
        closeMusic();
        return false;
    }
    // A restarted audio subsystem would otherwise try every driver and,
    // while no sound server runs, settle on one that never reaches a
    // speaker. Overriding, so a list in the environment cannot pick
    // another one either.
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver != nullptr) {
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
    }
    // Audio holds the event subsystem too; with a reference of our own it
    // stays up, on this thread, while the audio subsystem restarts on the
    // worker (SDL takes the thread that starts events as its main thread).
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    entered = false;
    paused = false;
    watchStream();
    lastQueued = 0;
    lastDrainedAt = SDL_GetTicksNS();
    return true;
}

void beginPlayMusic()
{
    // A device that fails to start stays silent; the picture goes on.
    SDL_ResumeAudioStreamDevice(stream);
}

// On the worker: the lost stream goes (and with it the device it opened),
// then the audio subsystem.
static void dropAudio()
{
    if (lostStream != nullptr) {
        SDL_DestroyAudioStream(lostStream);
        lostStream = nullptr;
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
        reopenedStream =
            SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &wav_spec, nullptr, nullptr);
        if (reopenedStream != nullptr) {
            SDL_ResumeAudioStreamDevice(reopenedStream);
        }
    }
    SDL_SetAtomicInt(&reopenDone, 1);
    return 0;
}

static void startReopening(Uint64 now)
{
    SDL_SetAtomicInt(&reopenDone, 0);
    reopenedStream = nullptr;
    reopenStartedAt = now;
    reopener = SDL_CreateThread(reopenMusic, "MusicReopen", nullptr);
    if (reopener == nullptr) {
        // Not even a thread to be had: try again later, like a failed open.
        SDL_SetAtomicInt(&reopenDone, 1);
        reopenFailures++;
        nextReopenAt = now + musicRetryDelayNs(reopenFailures);
    }
}

static void deviceLost(Uint64 now)
{
    lostStream = stream;
    stream = nullptr;
    reopenFailures = 0;
    startReopening(now);
}

// Whether SDL has said that the device under the stream went away. Every
// event is taken off the queue: nothing else here reads SDL's events, and
// they would pile up.
static bool deviceRemoved()
{
    bool removed = false;
    SDL_AudioDeviceID ours = SDL_GetAudioStreamDevice(stream);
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
    if (queued <= 0 || queued < lastQueued || SDL_GetAudioStreamAvailable(stream) <= 0) {
        lastDrainedAt = now;
    }
    return now - lastDrainedAt > stallLimitNs;
}

// Collects a finished reopening: the new stream starts where the picture
// expects the music to be, or the next attempt is scheduled.
static void finishReopening(Uint64 now)
{
    SDL_WaitThread(reopener, nullptr);
    reopener = nullptr;
    if (reopenedStream == nullptr) {
        reopenFailures++;
        nextReopenAt = reopenStartedAt + musicRetryDelayNs(reopenFailures);
        return;
    }
    stream = reopenedStream;
    reopenedStream = nullptr;
    reopenFailures = 0;
    watchStream();
    if (entered && !paused && wav_data != nullptr) {
        startMusicAt(songFrameAt(pictureSongSeconds), false);
    }
    lastQueued = SDL_GetAudioStreamQueued(stream);
    lastDrainedAt = now;
}

// Keeps the stream alive across a lost device; false while there is none
// to put music into.
static bool keepDevice(Uint64 now)
{
    if (reopener != nullptr) {
        if (SDL_GetAtomicInt(&reopenDone) == 0) {
            return false;
        }
        finishReopening(now);
    }
    if (stream == nullptr) {
        if (now >= nextReopenAt) {
            startReopening(now);
        }
        return false;
    }
    if (deviceRemoved() || deviceStalled(SDL_GetAudioStreamQueued(stream), now)) {
        deviceLost(now);
        return false;
    }
    return true;
}

void frameUpdateMusic(double songSeconds)
{
    if (wav_data == nullptr) {
        return;
    }
    pictureSongSeconds = songSeconds;
    Uint64 now = SDL_GetTicksNS();
    if (!keepDevice(now)) {
        return;
    }
    if (!entered) {
        // The music always enters at its start: a picture a frame past
        // the entry waits for it, slowed a little by its clock.
        entered = true;
        int64_t from = songFrameAt(songSeconds);
        startMusicAt(from < 0 ? from : 0, false);
    } else if (playing && musicNeedsCopy(SDL_GetAudioStreamQueued(stream), wav_data_len)) {
        // A failed put leaves the queue short, so the next frame tries again.
        putMusicFrom(0);
    }
    lastQueued = SDL_GetAudioStreamQueued(stream);
}

void musicPlayFrom(double songSeconds)
{
    if (wav_data == nullptr) {
        return;
    }
    entered = true;
    paused = false;
    pictureSongSeconds = songSeconds;
    // Without a stream the music starts here once one is open again.
    if (stream != nullptr && reopener == nullptr) {
        startMusicAt(songFrameAt(songSeconds), true);
        lastQueued = SDL_GetAudioStreamQueued(stream);
    }
}

void musicPause()
{
    paused = true;
    if (stream != nullptr && reopener == nullptr && playing) {
        SDL_LockAudioStream(stream);
        cutMusic();
        playing = false;
        playEpoch++;
        SDL_UnlockAudioStream(stream);
        lastQueued = SDL_GetAudioStreamQueued(stream);
    }
}

bool musicReading(MusicReading *reading)
{
    if (stream == nullptr || reopener != nullptr || !playing) {
        return false;
    }
    // The device's thread may be writing; it writes for a few nanoseconds
    // every few milliseconds, so a few tries always find a whole reading.
    for (int tries = 0; tries < 8; tries++) {
        uint32_t before = readingSeq.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            continue;
        }
        MusicReading read = {readingAt.load(std::memory_order_relaxed),
                             readingFrame.load(std::memory_order_relaxed),
                             readingEpoch.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (readingSeq.load(std::memory_order_relaxed) == before) {
            *reading = read;
            return read.epoch == playEpoch && read.atNs != 0;
        }
    }
    return false;
}

uint64_t musicCopyFrames()
{
    return wav_data == nullptr ? 0 : static_cast<uint64_t>(copyFrames());
}

int musicRate()
{
    return wav_spec.freq;
}

// Runs on the worker when the program ends.
static int SDLCALL endAudio(void *)
{
    dropAudio();
    SDL_SetAtomicInt(&reopenDone, 1);
    return 0;
}

// Waits until the worker has finished or until the deadline; whether it has
// finished (and is collected).
static bool collectWorker(Uint64 deadline)
{
    while (SDL_GetAtomicInt(&reopenDone) == 0) {
        if (SDL_GetTicksNS() >= deadline) {
            return false;
        }
        SDL_Delay(1);
    }
    SDL_WaitThread(reopener, nullptr);
    reopener = nullptr;
    return true;
}

bool endMusic()
{
    // Closing is normally quick; a server that does not answer can hold it
    // for ever, and the show has already gone from the screen.
    constexpr Uint64 endLimitNs = SDL_NS_PER_SECOND / 2;
    Uint64 deadline = SDL_GetTicksNS() + endLimitNs;
    if (reopener != nullptr) {
        if (!collectWorker(deadline)) {
            return false;
        }
        stream = reopenedStream;
        reopenedStream = nullptr;
    }
    // The worker takes the stream, as it does when reopening, so that this
    // thread never waits on a server; the worker is collected above first.
    lostStream = stream;
    stream = nullptr;
    SDL_SetAtomicInt(&reopenDone, 0);
    reopener = SDL_CreateThread(endAudio, "MusicEnd", nullptr);
    if (reopener == nullptr) {
        return false;
    }
    return collectWorker(deadline);
}

bool musicNeedsCopy(int queued, uint32_t copyBytes)
{
    // Topping up while a whole copy is still queued gives the next frame a
    // whole song's length to come round before the device could run dry.
    // Compared in 64 bits, so neither side wraps; when SDL cannot tell (-1),
    // a put every frame would pile up copies without bound.
    return queued >= 0 && static_cast<int64_t>(queued) < static_cast<int64_t>(copyBytes);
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

void closeMusic()
{
    if (wav_holders == nullptr) {
        return;
    }
#if SDL_VERSION_ATLEAST(3, 4, 0)
    // A stream lets go of a queued copy when it reads on into the next one;
    // the last copy has none after it. Flushed, it is let go of once played.
    if (stream != nullptr) {
        SDL_FlushAudioStream(stream);
    }
#endif
    MusicHolders *holders = wav_holders;
    wav_holders = nullptr;
    wav_data = nullptr;
    wav_data_len = 0;
    dropMusicHolder(holders);
}

int musicQueuedBytes()
{
    // While a new device is being opened, the worker owns the audio.
    if (reopener != nullptr) {
        return -1;
    }
    return SDL_GetAudioStreamQueued(stream);
}

int musicReleases()
{
    return releasedSongs.load(std::memory_order_acquire);
}

// A song being decoded beside the picture, to take the place of the one
// playing. The worker owns the decoded fields until loadDone is set; then
// the render thread does.
static SDL_Thread *loader = nullptr;
static SDL_AtomicInt loadDone;
static char *loadPath = nullptr;
static bool loadFailed = false;
static char loadError[256] = "";
static SDL_AudioSpec loadedSpec;
static Uint8 *loadedData = nullptr;
static Uint32 loadedLength = 0;
// The song playing when the decoding began, held for the worker to compare
// with (Escape lets go of the program's own hold while it runs).
static MusicHolders *loadAgainst = nullptr;
static SDL_AudioSpec againstSpec;
static Uint32 againstLength = 0;

static int SDLCALL decodeSong(void *)
{
    // On a machine with few cores the decoding would take turns with the
    // frames; they come first.
    SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
    loadFailed = !SDL_LoadWAV(loadPath, &loadedSpec, &loadedData, &loadedLength);
    if (loadFailed) {
        SDL_strlcpy(loadError, SDL_GetError(), sizeof loadError);
    } else if (loadedLength > static_cast<Uint32>(INT32_MAX) ||
               loadedLength < SDL_AUDIO_FRAMESIZE(loadedSpec)) {
        // Too long for one put, or not one whole sample: neither can loop.
        SDL_strlcpy(loadError, loadedLength > 0 ? "longer than a stream can take" : "no samples",
                    sizeof loadError);
        SDL_free(loadedData);
        loadedData = nullptr;
        loadFailed = true;
    } else if (loadAgainst != nullptr && loadedLength == againstLength &&
               loadedSpec.format == againstSpec.format && loadedSpec.channels == againstSpec.channels &&
               loadedSpec.freq == againstSpec.freq &&
               SDL_memcmp(loadedData, loadAgainst->data, loadedLength) == 0) {
        // A save of the same song (a touch, an export of the same mix) is no
        // change: the music plays on uncut.
        SDL_free(loadedData);
        loadedData = nullptr;
    }
    if (loadAgainst != nullptr) {
        dropMusicHolder(loadAgainst);
        loadAgainst = nullptr;
    }
    SDL_SetAtomicInt(&loadDone, 1);
    return 0;
}

bool musicStartLoading(const char *path)
{
    if (loader != nullptr) {
        return false;
    }
    // A newer save wins over a song decoded but not yet taken.
    SDL_free(loadedData);
    loadedData = nullptr;
    SDL_free(loadPath);
    loadPath = SDL_strdup(path);
    SDL_SetAtomicInt(&loadDone, 0);
    if (wav_holders != nullptr) {
        wav_holders->count.fetch_add(1, std::memory_order_relaxed);
        loadAgainst = wav_holders;
        againstSpec = wav_spec;
        againstLength = wav_data_len;
    }
    loader = SDL_CreateThread(decodeSong, "MusicDecode", nullptr);
    if (loader == nullptr) {
        if (loadAgainst != nullptr) {
            dropMusicHolder(loadAgainst);
            loadAgainst = nullptr;
        }
        loadFailed = true;
        SDL_strlcpy(loadError, SDL_GetError(), sizeof loadError);
        SDL_SetAtomicInt(&loadDone, 1);
    }
    return true;
}

int musicLoadingDone()
{
    if (loader != nullptr) {
        if (SDL_GetAtomicInt(&loadDone) == 0) {
            return 0;
        }
        SDL_WaitThread(loader, nullptr);
        loader = nullptr;
    }
    if (loadFailed) {
        loadFailed = false;
        return -1;
    }
    return loadedData != nullptr ? 1 : 0;
}

const char *musicLoadingError()
{
    return loadError;
}

bool musicTakeLoaded(double songSeconds, bool play)
{
    // The stream is the worker's while a lost device is being opened again.
    if (loadedData == nullptr || stream == nullptr || reopener != nullptr) {
        return false;
    }
    // The old song fades out in its own format, which the stream keeps for
    // what it already holds.
    musicPause();
    if (!SDL_SetAudioStreamFormat(stream, &loadedSpec, nullptr)) {
        SDL_strlcpy(loadError, SDL_GetError(), sizeof loadError);
        SDL_free(loadedData);
        loadedData = nullptr;
        if (play) {
            musicPlayFrom(songSeconds);
        }
        return false;
    }
    closeMusic();
    wav_spec = loadedSpec;
    wav_data = loadedData;
    wav_data_len = loadedLength;
    wav_holders = new MusicHolders{1, wav_data};
    loadedData = nullptr;
    int64_t latency = deviceLatencyFrames();
    SDL_LockAudioStream(stream);
    latencyFrames = latency;
    SDL_UnlockAudioStream(stream);
    if (play) {
        musicPlayFrom(songSeconds);
    }
    return true;
}

void musicStopLoading()
{
    if (loader != nullptr) {
        SDL_WaitThread(loader, nullptr);
        loader = nullptr;
    }
    SDL_free(loadedData);
    loadedData = nullptr;
    SDL_free(loadPath);
    loadPath = nullptr;
}

#include "music.h"
#include "music_device.h"
#include "music_feed.h"
#include "music_pulls.h"
#include "music_song.h"

#include <SDL3/SDL.h>

#include <cstdint>

// Whether the music has entered, whether it is paused, and where the
// picture last said it stands in the music (seconds from the entry): a
// stream opened again starts there. The render thread's, set afresh by
// each loadMusic.
struct MusicFeed {
    bool entered;
    bool paused;
    double pictureSongSeconds;
    // Frames of the silence before the entry still to be put: it is put as
    // the queue drains, so a wait of a day costs no more than one of a
    // second.
    int64_t silenceLeft;
};
static MusicFeed feed = {false, false, 0, 0};

// A cut is faded over this long, so it does not click.
static constexpr int fadeMs = 5;

// Queues length bytes of the music from byte offset, counted for the
// readings. SDL 3.4 and later queue the decoded song itself, so a refill
// costs no copy of a long song; older SDL copies each put into the stream.
static bool putMusic(Uint32 offset, Uint32 length)
{
    SDL_AudioStream *stream = musicDevice.stream;
    const Uint8 *from = musicSong.data + offset;
    int bytes = static_cast<int>(length);
    SDL_LockAudioStream(stream);
#if SDL_VERSION_ATLEAST(3, 4, 0)
    // Counted before the put: the stream may let go on its own thread
    // before the put returns.
    musicSong.holders->count.fetch_add(1, std::memory_order_relaxed);
    bool put = SDL_PutAudioStreamDataNoCopy(stream, from, bytes, streamLetGoOfMusic, musicSong.holders);
    if (!put) {
        // SDL calls back only for data it took.
        dropMusicHolder(musicSong.holders);
    }
#else
    bool put = SDL_PutAudioStreamData(stream, from, bytes);
#endif
    if (put) {
        musicPuts.frames += bytes / SDL_AUDIO_FRAMESIZE(musicSong.spec);
    }
    SDL_UnlockAudioStream(stream);
    return put;
}

// Queues the music from byte offset to its end.
static bool putMusicFrom(Uint32 offset)
{
    return putMusic(offset, musicSong.length - offset);
}

// Queues frames of the music from frame at (wrapping round the copy),
// faded in or out: converted to float for the ramp and back.
static void putFaded(int64_t at, int frames, bool in)
{
    const SDL_AudioSpec &spec = musicSong.spec;
    int frameBytes = SDL_AUDIO_FRAMESIZE(spec);
    int64_t copy = songCopyFrames();
    if (copy <= 0 || frames <= 0) {
        return;
    }
    Uint8 *raw = static_cast<Uint8 *>(SDL_malloc(static_cast<size_t>(frames) * frameBytes));
    if (raw == nullptr) {
        return;
    }
    for (int i = 0; i < frames; i++) {
        SDL_memcpy(raw + static_cast<size_t>(i) * frameBytes, musicSong.data + ((at + i) % copy) * frameBytes,
                   frameBytes);
    }
    SDL_AudioSpec floats = {SDL_AUDIO_F32, spec.channels, spec.freq};
    Uint8 *converted = nullptr;
    int convertedBytes = 0;
    if (SDL_ConvertAudioSamples(&spec, raw, frames * frameBytes, &floats, &converted, &convertedBytes)) {
        float *samples = reinterpret_cast<float *>(converted);
        for (int i = 0; i < frames; i++) {
            float gain = in ? static_cast<float>(i) / frames : static_cast<float>(frames - 1 - i) / frames;
            for (int c = 0; c < spec.channels; c++) {
                samples[i * spec.channels + c] *= gain;
            }
        }
        Uint8 *back = nullptr;
        int backBytes = 0;
        if (SDL_ConvertAudioSamples(&floats, converted, convertedBytes, &spec, &back, &backBytes) &&
            SDL_PutAudioStreamData(musicDevice.stream, back, backBytes)) {
            musicPuts.frames += backBytes / frameBytes;
        }
        SDL_free(back);
    }
    SDL_free(converted);
    SDL_free(raw);
}

// Queues frames of silence; returns how many it put.
static int64_t putSilence(int64_t frames)
{
    static Uint8 quiet[16384];
    int frameBytes = SDL_AUDIO_FRAMESIZE(musicSong.spec);
    SDL_memset(quiet, SDL_GetSilenceValueForFormat(musicSong.spec.format), sizeof quiet);
    int64_t chunk = static_cast<int64_t>(sizeof quiet) / frameBytes;
    int64_t put = 0;
    while (put < frames) {
        int64_t now = frames - put < chunk ? frames - put : chunk;
        if (!SDL_PutAudioStreamData(musicDevice.stream, quiet, static_cast<int>(now * frameBytes))) {
            break;
        }
        musicPuts.frames += now;
        put += now;
    }
    return put;
}

// A song this short is put many copies to a put: a put of each copy alone
// would cost SDL an allocation, and the device a call back, for every copy,
// tens of thousands a second for a song of a frame or two.
static Uint8 copiesBlock[16384];

// Queues copies whole copies of a song no longer than half of copiesBlock,
// as many to a put as the block holds. Copied by SDL, so the block is the
// render thread's again once each put returns; a failed put leaves the
// rest for the next frame.
static void putShortCopies(int64_t copies)
{
    uint32_t length = musicSong.length;
    int64_t perPut = static_cast<int64_t>(sizeof copiesBlock / length);
    int64_t built = copies < perPut ? copies : perPut;
    for (int64_t i = 0; i < built; i++) {
        SDL_memcpy(copiesBlock + i * length, musicSong.data, length);
    }
    int frameBytes = SDL_AUDIO_FRAMESIZE(musicSong.spec);
    int64_t put = 0;
    while (put < copies) {
        int64_t now = copies - put < built ? copies - put : built;
        if (!SDL_PutAudioStreamData(musicDevice.stream, copiesBlock, static_cast<int>(now * length))) {
            break;
        }
        musicPuts.frames += now * length / frameBytes;
        put += now;
    }
}

// Tops the queue up to the floor: with the silence still due before the
// entry, then with whole copies of the song from its start. Under the
// stream's lock.
static void topUpMusic()
{
    int frameBytes = SDL_AUDIO_FRAMESIZE(musicSong.spec);
    int64_t floorBytes = static_cast<int64_t>(musicSong.spec.freq) * musicFloorMs / 1000 * frameBytes;
    int queued = SDL_GetAudioStreamQueued(musicDevice.stream);
    if (queued < 0) {
        return;
    }
    if (feed.silenceLeft > 0) {
        int64_t lacking = (floorBytes - queued + frameBytes - 1) / frameBytes;
        if (lacking > 0) {
            feed.silenceLeft -= putSilence(lacking < feed.silenceLeft ? lacking : feed.silenceLeft);
        }
        if (feed.silenceLeft > 0) {
            return;
        }
        queued = SDL_GetAudioStreamQueued(musicDevice.stream);
    }
    // A failed put leaves the queue short, so the next frame tries again.
    int64_t copies = musicCopiesWanted(queued, musicSong.length, floorBytes);
    if (copies > 1 && musicSong.length <= sizeof copiesBlock / 2) {
        putShortCopies(copies);
        return;
    }
    for (; copies > 0; copies--) {
        if (!putMusicFrom(0)) {
            break;
        }
    }
}

// The frames a fade lasts at the song's rate.
static int64_t fadeFrames()
{
    return static_cast<int64_t>(musicSong.spec.freq) * fadeMs / 1000;
}

// Empties the stream where it plays, fading out what it was playing.
static void cutMusic()
{
    int64_t fade = fadeFrames();
    int64_t at = musicPuts.base + musicPuts.frames -
                 SDL_GetAudioStreamQueued(musicDevice.stream) / SDL_AUDIO_FRAMESIZE(musicSong.spec);
    SDL_ClearAudioStream(musicDevice.stream);
    musicPuts.base = at;
    musicPuts.frames = 0;
    if (musicPuts.playing && at >= 0) {
        putFaded(at, static_cast<int>(fade), false);
    }
}

// Plays the music from frame from of its run since the entry (silence
// first when negative), now, on the stream there is. fadeIn fades in a
// start inside the song; a stream opened afresh after a lost device starts
// cleanly, as the device itself was cut.
static void startMusicAt(int64_t from, bool fadeIn)
{
    SDL_LockAudioStream(musicDevice.stream);
    cutMusic();
    // What the fade-out adds comes before the new start.
    musicPuts.base = from - musicPuts.frames;
    musicPuts.epoch++;
    musicPuts.playing = true;
    int64_t copy = songCopyFrames();
    feed.silenceLeft = 0;
    if (from < 0) {
        feed.silenceLeft = -from;
    } else if (copy > 0) {
        int64_t offset = from % copy;
        int64_t fade = fadeFrames();
        if (fadeIn && offset > 0 && fade < copy) {
            putFaded(offset, static_cast<int>(fade), true);
            offset = (offset + fade) % copy;
        }
        putMusicFrom(static_cast<Uint32>(offset * SDL_AUDIO_FRAMESIZE(musicSong.spec)));
    }
    topUpMusic();
    SDL_UnlockAudioStream(musicDevice.stream);
}

void resetMusicFeed()
{
    feed.entered = false;
    feed.paused = false;
}

// Starts the music again on a stream opened after a lost device, where the
// picture last said it stands, unless it had not entered or is paused.
static void resumeOnNewStream()
{
    if (feed.entered && !feed.paused && musicSong.data != nullptr) {
        startMusicAt(songFrameAt(feed.pictureSongSeconds), false);
    }
}

// A stream opened after a lost device reports its pulls afresh and plays
// on where the picture stands.
static void startNewStream()
{
    watchStream();
    resumeOnNewStream();
}

void frameUpdateMusic(double songSeconds)
{
    if (musicSong.data == nullptr) {
        return;
    }
    feed.pictureSongSeconds = songSeconds;
    Uint64 now = SDL_GetTicksNS();
    if (!keepMusicDevice(now, startNewStream)) {
        return;
    }
    SDL_AudioStream *stream = musicDevice.stream;
    if (!feed.entered) {
        // The music always enters at its start: a picture a frame past
        // the entry waits for it, slowed a little by its clock.
        feed.entered = true;
        int64_t from = songFrameAt(songSeconds);
        startMusicAt(from < 0 ? from : 0, false);
    } else if (musicPuts.playing) {
        SDL_LockAudioStream(stream);
        topUpMusic();
        SDL_UnlockAudioStream(stream);
    }
    musicDevice.lastQueued = SDL_GetAudioStreamQueued(stream);
}

void musicPlayFrom(double songSeconds)
{
    if (musicSong.data == nullptr) {
        return;
    }
    feed.entered = true;
    feed.paused = false;
    feed.pictureSongSeconds = songSeconds;
    // Without a stream the music starts here once one is open again.
    if (musicStreamInHand()) {
        startMusicAt(songFrameAt(songSeconds), true);
        musicDevice.lastQueued = SDL_GetAudioStreamQueued(musicDevice.stream);
    }
}

void musicPause()
{
    feed.paused = true;
    if (musicStreamInHand() && musicPuts.playing) {
        SDL_LockAudioStream(musicDevice.stream);
        cutMusic();
        musicPuts.playing = false;
        musicPuts.epoch++;
        SDL_UnlockAudioStream(musicDevice.stream);
        musicDevice.lastQueued = SDL_GetAudioStreamQueued(musicDevice.stream);
    }
}

int64_t musicCopiesWanted(int queued, uint32_t copyBytes, int64_t floorBytes)
{
    // Topping up while a whole copy is still queued gives the next frame a
    // whole song's length to come round before the device could run dry;
    // a song shorter than a slow frame needs as many copies as fill the
    // floor. Counted in 64 bits, so neither side wraps; when SDL cannot
    // tell (-1), a put every frame would pile up copies without bound.
    if (queued < 0 || copyBytes == 0) {
        return 0;
    }
    int64_t want =
        floorBytes > static_cast<int64_t>(copyBytes) ? floorBytes : static_cast<int64_t>(copyBytes);
    int64_t lacking = want - queued;
    return lacking <= 0 ? 0 : (lacking + copyBytes - 1) / copyBytes;
}

#include "sound.h"

#include "app_state.h"

#include <SDL3/SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool loadMusicSamples(Music *music)
{
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(musicFile, &spec, &data, &length)) {
        fprintf(stderr, "kettlemoor-capture: cannot load %s: %s\n", musicFile, SDL_GetError());
        return false;
    }
    music->rate = spec.freq;
    music->channels = spec.channels;
    // A song of no samples plays as silence, as in the show; SDL converts
    // no empty buffer.
    if (length == 0) {
        SDL_free(data);
        music->samples.clear();
        return true;
    }
    // ffmpeg is told f32le: whatever the file holds becomes float here.
    SDL_AudioSpec floats = {SDL_AUDIO_F32, spec.channels, spec.freq};
    Uint8 *converted = nullptr;
    int convertedLength = 0;
    bool ok =
        SDL_ConvertAudioSamples(&spec, data, static_cast<int>(length), &floats, &converted, &convertedLength);
    SDL_free(data);
    if (!ok) {
        fprintf(stderr, "kettlemoor-capture: cannot convert %s: %s\n", musicFile, SDL_GetError());
        return false;
    }
    music->samples.resize(convertedLength / sizeof(float));
    memcpy(music->samples.data(), converted, convertedLength);
    SDL_free(converted);
    return true;
}

double musicEntry(int fps)
{
    // The program's gate replayed on the capture's clock: a report each
    // time t passes the last reported second.
    int32_t lastSecond = 0;
    for (long n = 0;; n++) {
        if (lastSecond > 5) {
            return static_cast<double>(n) / fps;
        }
        float t = static_cast<float>(static_cast<double>(n) / fps);
        if (t > static_cast<float>(lastSecond + 1)) {
            lastSecond = static_cast<int32_t>(t);
        }
    }
}

SoundTrack makeSoundTrack(const Music &music, double entry, double duration)
{
    SoundTrack track;
    track.music = &music;
    track.totalSamples = static_cast<size_t>(std::llround(duration * music.rate)) * music.channels;
    track.silentSamples =
        std::min(track.totalSamples, static_cast<size_t>(std::llround(entry * music.rate)) * music.channels);
    // A music of no samples leaves the rest of the track silent.
    if (music.samples.empty()) {
        track.silentSamples = track.totalSamples;
    }
    return track;
}

bool soundFinished(const SoundTrack &track)
{
    return track.bytesWritten >= track.totalSamples * sizeof(float);
}

bool feedSound(SoundTrack *track, int fd)
{
    const std::vector<float> &music = track->music->samples;
    float chunk[4096];
    while (!soundFinished(*track)) {
        // A pipe may take part of a sample; the next chunk starts inside it.
        size_t first = track->bytesWritten / sizeof(float);
        size_t skip = track->bytesWritten % sizeof(float);
        size_t count = std::min(sizeof chunk / sizeof(float), track->totalSamples - first);
        for (size_t i = 0; i < count; i++) {
            size_t n = first + i;
            chunk[i] = n < track->silentSamples ? 0.0f : music[(n - track->silentSamples) % music.size()];
        }
        ssize_t written =
            write(fd, reinterpret_cast<const char *>(chunk) + skip, count * sizeof(float) - skip);
        if (written < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        track->bytesWritten += static_cast<size_t>(written);
    }
    return true;
}

#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

// The music as a shader's 512 x 2 texture: row 0 the spectrum, row 1 the
// waveform, with the numbers a browser's analyser gives for an FFT of 1024
// samples of the mono mix (Blackman window, smoothing 0.8, -100 dB to 0 and
// -30 dB to 255; the waveform -1 to 0 and +1 to 255). They depend on the
// song and the music's place alone, not on the frames drawn: the smoothing
// runs over a fixed grid of analysis steps of music time.
inline constexpr int spectrumWidth = 512;
inline constexpr int spectrumFftSize = 2 * spectrumWidth;
inline constexpr int spectrumStepsPerSecond = 60;
// Steps the smoothing remembers: 0.8 to this power is below -100 dB, and
// at 16 kHz and more they span, with the window, less than the second after
// the entry that the picture's t never folds into, so a fold changes no
// texture (at lower rates the steps reaching past it weigh under -115 dB).
inline constexpr int spectrumSmoothingSteps = 56;

// Takes the mono mix of interleaved float samples (frames of channels at
// rate) as the song to analyse, replacing the one before. Allocates: at a
// song's load, not in a frame. False, with no song kept, when they are
// empty.
bool spectrumSetSong(const float *samples, int64_t frames, int channels, int rate);

// spectrumSetSong from a decoded WAV in any of SDL's formats.
bool spectrumSetDecodedSong(const SDL_AudioSpec &spec, const Uint8 *data, Uint32 length);

// The song playing (music_song.h) has changed: it is analysed now if a
// shader reads the texture, else once one does. A show whose shader never
// reads it keeps no copy of the song.
void spectrumSongChanged();

// Whether the current shader reads the texture; a shader that does has the
// song playing analysed, if that has not been done yet. At start-up and
// when a shader is loaded, not in a frame.
void spectrumWant(bool wanted);

// Forgets the song; the texture is then silence.
void spectrumClear();

// Writes the texture for the music's place tau seconds from its entry:
// before the entry (or with no song) the spectrum is 0 and the waveform
// 128. Later places repeat with each copy of the song. No allocation.
void spectrumAt(double tau, uint8_t texels[2 * spectrumWidth]);

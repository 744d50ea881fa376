#pragma once

#include "music_clock.h"

#include <cstdint>

// Decodes the WAV at musicFile and opens a paused playback stream for it on
// the default device. Returns false after writing a message, also when the
// decoded music exceeds the 2 GiB a stream takes in one put.
bool loadMusic();

// loadMusic for the WAV at path.
bool loadMusicFrom(const char *path);

// loadMusicFrom's two halves: decoding the WAV at path into the song
// playing, with no device opened (closeMusic lets go of it), then opening
// the paused stream for it. Each returns false after writing its message.
bool decodeMusicFrom(const char *path);
bool openMusicStream();

// Starts the stream's device. Nothing is queued yet, so it plays silence.
void beginPlayMusic();

// Starts the music at its first call, from songSeconds (where the picture
// stands, counted from the music's entry; silence until then if negative),
// then appends whole copies whenever less than one copy, or less than a
// slow frame's worth of sound, is left queued, so the loop never runs dry
// and never has a gap, however short the song. Once per frame, on the
// thread that initialised SDL: it also takes SDL's events, and when the
// device is lost (removed, or no longer playing) opens the default device
// again on a worker thread, trying again with a growing delay, and resumes
// the music from songSeconds then. No call waits for a sound server.
void frameUpdateMusic(double songSeconds);

// Plays the music from songSeconds into the song, now, replacing whatever was
// queued, with a few milliseconds of fade where the sound is cut so there is
// no click. songSeconds is wrapped by the song's length; before the entry
// (negative) the device plays silence until the song's start is reached.
// songSeconds also numbers the frames the readings count from.
void musicPlayFrom(double songSeconds);

// Stops the music at once with a short fade; musicPlayFrom starts it again.
void musicPause();

// Plays the music at ratio times its own rate (1 as opened), resampled
// on the way to the device: a player holding the sound to a clock other
// than the device's. Kept for a stream opened after a lost device too.
void musicSetRate(double ratio);

// The device's newest reading of the music it plays (see music_clock.h),
// when there is one of the music as it plays now: false before the entry,
// while paused or while the device is lost.
bool musicReading(MusicReading *reading);

// Sample frames in one copy of the music (0 when none is loaded), and its
// rate.
uint64_t musicCopyFrames();
int musicRate();

// Stops holding the decoded music; already queued copies keep playing. The
// memory is released at once where each put copies (SDL before 3.4), else
// once the stream has played or dropped every copy it was handed. Safe to
// call more than once.
void closeMusic();

// Ends the stream, its device and SDL's audio subsystem before the process
// exits, so that no audio thread (SDL's, or the sound system's under it) is
// still at work while the process takes itself apart. Waits at most about
// half a second: a device being opened on, or closed against, a server that
// does not answer is left to end with the process. Returns whether the audio
// ended, so SDL may be quit; false leaves SDL as it is, and a later call
// takes up what this one left. On the thread that initialised SDL, after
// the last frameUpdateMusic.
bool endMusic();

// Sound kept queued, whatever the song's length: a frame may come this
// late (a heavy picture on a slow machine draws one every second or two)
// and the device still has music to play. Silence before the entry is
// queued no further ahead than this either.
inline constexpr int musicFloorMs = 2000;

// The refill decision: how many whole copies of copyBytes a stream holding
// queued bytes needs so that at least one copy and floorBytes are queued.
// None when queued is -1 (SDL cannot tell) or the song is empty.
int64_t musicCopiesWanted(int queued, uint32_t copyBytes, int64_t floorBytes);

// How long to wait before opening a lost device again after failures
// failed attempts in a row: half a second, doubling, at most three.
uint64_t musicRetryDelayNs(int failures);

// Bytes of music the stream still holds, before conversion; for tests and
// diagnostics. -1 while a lost device is being opened again.
int musicQueuedBytes();

// How many decoded songs have been released since the process started; for
// tests, since the release may come after closeMusic, on SDL's audio thread.
int musicReleases();

// Decodes the WAV at path on a worker thread, to replace the music without
// holding up a frame. False while an earlier one is still being decoded.
bool musicStartLoading(const char *path);

// Where the decoding stands, once a frame: 0 under way (or none, or the
// file held the song already playing), 1 a song is ready for
// musicTakeLoaded, -1 it did not decode (musicLoadingError says why) and
// the music playing stays.
int musicLoadingDone();
const char *musicLoadingError();

// Puts the decoded song in place of the music and, when play, plays it
// from songSeconds as musicPlayFrom does. False when it cannot be taken
// now (a lost device being opened again: try on a later frame) or the
// device refused its format (musicLoadingError says so; the old music
// plays on).
bool musicTakeLoaded(double songSeconds, bool play);

// Drops what a finished decoding made; before endMusic. A decoding still
// under way is left to run out with the process, so that a large song's
// read never holds up the end: false then, and SDL must be left up for it.
bool musicStopLoading();

#pragma once

#include <cstdint>

// Decodes the WAV at musicFile and opens a paused playback stream for it on
// the default device. Returns false after writing a message, also when the
// decoded music exceeds the 2 GiB a stream takes in one put.
bool loadMusic();

// Starts the stream's device. Nothing is queued yet, so it plays silence.
void beginPlayMusic();

// Appends one whole copy of the music whenever less than one copy is left
// queued, so the loop never runs dry and never has a gap. Once per frame.
void frameUpdateMusic();

// Stops holding the decoded music; already queued copies keep playing. The
// memory is released at once where each put copies (SDL before 3.4), else
// once the stream has played or dropped every copy it was handed. Safe to
// call more than once.
void closeMusic();

// The refill decision: whether a stream holding queued bytes needs another
// whole copy of copyBytes. No when queued is -1 (SDL cannot tell).
bool musicNeedsCopy(int queued, uint32_t copyBytes);

// Bytes of music the stream still holds, before conversion; for tests and
// diagnostics.
int musicQueuedBytes();

// How many decoded songs have been released since the process started; for
// tests, since the release may come after closeMusic, on SDL's audio thread.
int musicReleases();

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

// Releases the decoded music; already queued copies keep playing. Safe to
// call more than once.
void closeMusic();

// The refill decision: whether a stream holding queued bytes needs another
// whole copy of copyBytes. No when queued is -1 (SDL cannot tell).
bool musicNeedsCopy(int queued, uint32_t copyBytes);

// Bytes of music the stream still holds, before conversion; for tests and
// diagnostics.
int musicQueuedBytes();

#pragma once

// Decodes the WAV at musicFile and opens a paused playback stream for it on
// the default device. Returns false after writing a message.
bool loadMusic();

// Starts the stream's device. Nothing is queued yet, so it plays silence.
void beginPlayMusic();

// Appends one whole copy of the music whenever less than one copy is left
// queued, so the loop never runs dry and never has a gap. Once per frame.
void frameUpdateMusic();

// Releases the decoded music; already queued copies keep playing. Safe to
// call more than once.
void closeMusic();

// Bytes of music the stream still holds, before conversion; for tests and
// diagnostics.
int musicQueuedBytes();

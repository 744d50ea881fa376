#pragma once

// Forgets where the music stood: a new stream waits for its entry again.
void resetMusicFeed();

// Starts the music again on a stream opened after a lost device, where the
// picture last said it stands, unless it had not entered or is paused.
void resumeOnNewStream();

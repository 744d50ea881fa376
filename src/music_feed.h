#pragma once

// Forgets where the music stood: a new stream waits for its entry again.
void resetMusicFeed();

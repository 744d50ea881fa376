#pragma once

#include "file_watch.h"

#include <string>

// The show's files as the studio watches them: sampled on each poll, a
// shader read whole once its save has settled, the music handed to the
// music's decoder.

// One watched file: its path, its watch, and the content last loaded.
struct Watched {
    std::string name;
    std::string path;
    FileWatch watch;
    std::string text;
    uint64_t hash = 0;
    bool loaded = false;
};

// The three files; owned by main for the whole run, touched only on the
// main thread.
struct WatchedFiles {
    Watched vertex, fragment, music;
};

// Which shaders came in with new content.
struct ShaderNews {
    bool vertex = false;
    bool fragment = false;
};

// Names the three files in the assets folder.
void watchFiles(WatchedFiles *files, const std::string &assets);

// The first look at each file: the shaders are read, the music is taken as
// read (it was loaded before the window opened), and a missing one is said.
void lookAtFiles(WatchedFiles *files);

// Polls the shaders; a settled save is read.
ShaderNews pollShaders(WatchedFiles *files);

// Polls the music; a settled save starts its decode, asked again on the
// next poll while an earlier decode still runs.
void pollMusic(WatchedFiles *files);

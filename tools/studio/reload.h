#pragma once

#include "file_poll.h"
#include "timeline.h"

#include <string>

// What the studio does when a save comes in: the shader pair built into
// the program the quad draws with, a decoded song taken in at the
// picture's place.

// Compiles the pair as last read. On success the new program replaces the
// old, its uniforms are found again for width x height, done is said and
// *firstError cleared; true. On failure the old one stays, the driver's
// messages are said against the file they are about and the first is kept
// in *firstError; false.
bool buildShaders(const WatchedFiles &files, int width, int height, const std::string &done,
                  std::string *firstError);

// Builds the pair when a poll brought either shader in new, saying which;
// true when a new program replaced the old.
bool reloadShaders(const WatchedFiles &files, ShaderNews news, int width, int height,
                   std::string *firstError);

// Takes a newly decoded song in at the timeline's place, once it is ready.
void takeNewMusic(const Watched &music, const Timeline &timeline);

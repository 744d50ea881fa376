#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// How long a wait runs before it looks at the stop flag again: a signal
// that lands just before a blocking call is seen this much later.
constexpr int patienceMs = 100;

// The moment seconds from now, for a wait's limit.
std::chrono::steady_clock::time_point after(int seconds);

// How long a child may take to finish once its input has ended: a base,
// and a second more for each thousand frames, since ffmpeg rewrites the
// whole file to put its index first and ffprobe reads all of it.
int finishLimitS(int baseS, int frames);

// Whether name (without a slash) is an executable file in one of the
// folders of path, a PATH-style list, as a spawn would look for it; an
// empty entry is the working folder.
bool onPath(const std::string &name, const std::string &path);

// A fresh file in memory for a child's messages: unlike a pipe, it needs no
// reader while the child runs and cannot make the child wait. -1 on failure.
int memoryFile(const char *name);

// The last count lines of text, without the final line end.
std::string lastLines(std::string text, int count);

// Starts arguments[0], found on PATH, in its own process group, so that a
// Ctrl+C in the terminal reaches only us and we decide what becomes of its
// work; its standard input is /dev/null and moves lists (from, to)
// descriptors. Returns false after a message.
bool spawnChild(const std::vector<std::string> &arguments, const std::vector<std::pair<int, int>> &moves,
                pid_t *pid);

// Waits up to limitS seconds for the child called name to exit; false when
// a stop signal came first, or after a message when the child cannot be
// waited for or the time ran out. The caller ends the child.
bool waitChild(pid_t pid, const char *name, int limitS, int *status);

// Ends the child and its group at once and collects it.
void endChild(pid_t pid);

// "with status N" or "by signal N", for a message.
std::string describeStatus(int status);

// Closes *fd if it is open and marks it closed.
void closeFd(int *fd);

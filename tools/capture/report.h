#pragma once

#include "options.h"

#include <string>

// Writes "kettlemoor-capture: message" and a line end to standard error,
// on a line of its own.
void complain(const std::string &message);

// A line of the flash check's findings on standard output, on a line of
// its own.
void sayResult(const std::string &line);

// The progress bar on standard error, redrawn in place when it is a
// terminal, at most four times a second; final draws it whole and ends
// its line.
void showProgress(int done, int total, bool final);

// The closing line for a written file.
void reportWritten(const Options &options, int frames);

// Everything a file (a child's message log) holds, read from its start.
std::string readAll(int fd);

#pragma once

#include "capture_options.h"

// The progress bar on standard error, redrawn in place when it is a
// terminal, at most four times a second; final draws it whole and ends
// its line.
void showProgress(int done, int total, bool final);

// Ends the progress bar's line, if one was drawn, before a message.
void endProgress();

// The closing line for a written file.
void reportWritten(const Options &options, int frames);

#pragma once

#include "options.h"

// The stretch a flash check covers unless --duration is given: from
// --from to the end of the music's second copy, so that the music's entry
// and a join of the loop are both seen. Returns 0, or the exit status after
// a message: 1 when the music cannot be loaded, 2 when --from is past that
// end.
int chooseFlashStretch(Options *options);

// Renders the stretch offline frame by frame, as a capture does, and
// checks every second of it against the general and red flash thresholds.
// On standard output: a line for each run of seconds that breaks a
// threshold, then the verdict with the worst second. Returns the exit
// status: 0 within the thresholds, 1 when they are broken, or 128 + the
// signal when a stop signal came first.
int checkFlashes(const Options &options);

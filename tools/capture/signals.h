#pragma once

// The signals that stop a capture: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
// Their handlers only note the signal; every wait in the capture looks at
// stopSignal() at least a few times a second, so a stop is seen whatever
// ffmpeg is doing. SIGINT, SIGHUP or SIGQUIT ignored when the tool started
// (a background job of a script, nohup) stays ignored. SIGCHLD goes back to its default, so
// ffmpeg's status can be collected, and SIGPIPE is ignored, so a dead
// ffmpeg shows up as a failed write.
void installStopHandlers();

// The signal that asked the capture to stop, or 0.
int stopSignal();

// Blocks (true) or unblocks (false) the stop signals in the calling thread.
// Threads started while they are blocked keep them blocked, so the signals
// reach the main thread.
void blockStopSignals(bool block);

// The signal's name without "SIG" (INT, TERM, ...).
const char *signalName(int signal);

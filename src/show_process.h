#pragma once

#include <cstdint>

// What every program that plays the presentation on screen does around its
// loop, the same way: the console, the stop signals, the audio's end and
// the once-a-second report.

// Every message reaches a pipe or file the moment it is written, even those
// without a line end; on Windows the messages' own "\r\n" goes out as it is.
void setUpConsole();

// Turns Ctrl+C and SIGTERM (on Windows also Ctrl+Break and closing the
// console) into a stop request that the loop sees through stopRequested.
// Before SDL_Init, which reads the hint that keeps SDL's own handlers out.
void installStopHandlers();

// Whether a stop signal has come; the loop then ends as on a close request.
bool stopRequested();

// After a stop signal, ends the process by it, so that whoever started the
// program sees it interrupted; returns at once when none came.
void endAsStopped();

// Ends the music's stream, its device and SDL before the process ends.
void closeAudio();

// The once-a-second line, by the system's clock: after each whole second
// since glfwInit, "Time : N|FPS : M" with the frames counted meanwhile.
void reportSecond(int32_t *lastSecond, int32_t *frameCount);

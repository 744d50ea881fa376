#pragma once

#include <cstdint>

struct GLFWwindow;

// What every program that plays the presentation on screen does around its
// loop, the same way: the console, the stop signals, the audio's end and
// the once-a-second report.

// First thing in main: the standard streams open and the console's writer
// started (console_writer). Every message reaches a pipe or file the moment
// it is written, even those without a line end, and never waits for the
// console; on Windows the messages' own "\r\n" goes out as it is.
void setUpConsole();

// Turns Ctrl+C, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and
// closing the console) into a stop request that the loop sees through stopRequested.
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
// since glfwInit, "Time : N|FPS : M" with the frames counted meanwhile,
// also handed to a service manager as the program's status. True when a
// second has passed.
bool reportSecond(int32_t *lastSecond, int32_t *frameCount);

// After each frame's swap and poll. A service manager hears that the
// program is up only once its first picture is on the screen, and after
// that only while frames keep coming.
void frameDone();

// On Wayland the window's swap does not wait for the compositor (see
// openShowWindow), so this waits instead: until the next frame at the
// refresh rate of the window's monitor (full screen) or the first monitor,
// 60 Hz when none is known. Right after each frame's swap. Elsewhere the
// swap keeps the pace itself and this returns at once.
void paceFrame(GLFWwindow *window);

// When the frame after one due at lastNs is due, nowNs being the time now,
// for a screen refreshed refreshHz times a second (0 or less when unknown:
// 60). A frame already late starts the count again from now, rather than
// sending frames out at once to catch up.
int64_t nextFrameNs(int64_t lastNs, int64_t nowNs, int refreshHz);

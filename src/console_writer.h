#pragma once

#include <cstddef>

// The console as the running programs write to it. A console can stop
// taking text for as long as it likes (a terminal's output stopped, a pipe
// nobody reads, on Windows a selection in its window) or go away; neither
// may hold up a frame. So text is handed to a writer thread of its own
// through a small queue, and what does not fit in the queue whole is
// dropped whole: what the console does read is the text as written.

// Standard input, output and error open, on the null device where one is
// closed, so that no file the program opens later takes their number (the
// X connection as standard output would carry the report lines into the X
// protocol). First thing in main, before anything opens a file.
void openStandardStreams();

// Starts the writer. A reader of the console that goes away stops the
// writing only: the program goes on, still reporting to a service manager.
void startConsoleWriter();

// Queues length bytes of text for the console, or writes them at once
// through stdout where no writer was started.
void consoleWrite(const char *text, size_t length);

// consoleWrite of printf's formatting.
void consolePrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Gives the writer a short while to put out what is queued, so that the
// last messages are seen; a console that takes nothing holds the end of
// the program no longer than that. Runs at exit by itself; before a
// process ends any other way, call it first.
void flushConsoleWriter();

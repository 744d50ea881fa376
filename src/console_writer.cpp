#include "console_writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

// Far more than the report and the messages need while the console reads
// them; filled only while it does not.
constexpr size_t queueCapacity = 64 * 1024;

// How long the end of the program waits for a console that does not read.
constexpr auto flushPatience = std::chrono::milliseconds(300);

// Shared by the program's threads and the writer. Made once and never
// destroyed: the writer may still be blocked in a write when the process
// ends, waiting on these.
struct ConsoleQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::string queued;
    // Bytes the writer has taken from the queue and not yet put out.
    size_t writing = 0;
    // The console's reader went away: nothing more is written.
    bool gone = false;
    // Asked by the end of the program, once the queue is out; done by the
    // writer as it returns.
    bool stopping = false;
    bool stopped = false;
};
static ConsoleQueue *console = nullptr;
// Never destroyed either: a writer blocked in a write is left to the end of
// the process, and destroying a thread not joined would abort it.
static std::thread *writer = nullptr;

void openStandardStreams()
{
#ifndef _WIN32
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        // The lower numbers are open by now, so open takes this one.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
#endif
}

// The whole of text to standard output, false where the console cannot take
// it now; *readerGone then says whether it never will. The C library's
// stream is left out: its lock, held through a blocked write, would hold up
// the program's exit.
static bool writeOut(const char *text, size_t length, bool *readerGone)
{
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr)) {
            DWORD error = GetLastError();
            *readerGone = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
            return false;
        }
        text += written;
        length -= written;
    }
#else
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Standard output shared with a program that made it non-blocking:
        // wait for room as a blocking write would. A stopped terminal says
        // it has room while it takes nothing, hence the pause as well.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            poll(&out, 1, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (written <= 0) {
            // A full disk, say, may have room again for a later line.
            *readerGone = written < 0 && errno == EPIPE;
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
#endif
    return true;
}

static void runWriter()
{
    std::unique_lock<std::mutex> hold(console->lock);
    for (;;) {
        console->changed.wait(hold, [] { return !console->queued.empty() || console->stopping; });
        if (console->queued.empty()) {
            console->stopped = true;
            console->changed.notify_all();
            return;
        }
        std::string text;
        text.swap(console->queued);
        console->writing = text.size();
        hold.unlock();
        bool readerGone = false;
        writeOut(text.data(), text.size(), &readerGone);
        hold.lock();
        console->writing = 0;
        if (readerGone) {
            console->gone = true;
            console->queued.clear();
            console->stopped = true;
            console->changed.notify_all();
            return;
        }
        console->changed.notify_all();
    }
}

void startConsoleWriter()
{
#ifdef __EMSCRIPTEN__
    // The browser build has no threads, and a browser's console takes each
    // line as it comes: the lines go out as written.
    return;
#endif
    if (console != nullptr) {
        return;
    }
#ifndef _WIN32
    // A write to a pipe whose reader has gone then fails instead of ending
    // the program before its orderly close.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    console = new ConsoleQueue;
    writer = new std::thread(runWriter);
    atexit(flushConsoleWriter);
}

void consoleWrite(const char *text, size_t length)
{
    if (console == nullptr) {
        fwrite(text, 1, length, stdout);
        return;
    }
    std::lock_guard<std::mutex> hold(console->lock);
    if (console->stopping) {
        // The end of the program: written here, as before the writer began,
        // unless the writer is still held in a write, which this one would
        // wait behind.
        bool readerGone = false;
        if (!console->gone && console->stopped) {
            writeOut(text, length, &readerGone);
        }
        return;
    }
    size_t held = console->queued.size() + console->writing;
    // One message longer than the queue still goes out when nothing waits.
    if (console->gone || (held > 0 && held + length > queueCapacity)) {
        return;
    }
    console->queued.append(text, length);
    console->changed.notify_all();
}

void consolePrintf(const char *format, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        consoleWrite(small, static_cast<size_t>(length));
    } else {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(&text[0], text.size(), format, again);
        consoleWrite(text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

void flushConsoleWriter()
{
    if (console == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> hold(console->lock);
    if (console->stopping) {
        return;
    }
    auto until = std::chrono::steady_clock::now() + flushPatience;
    console->changed.wait_until(hold, until, [] { return console->queued.empty() && console->writing == 0; });
    // The writer ends once the queue is out, so that no thread of the
    // program is left waiting as the process ends: under Wine one that is
    // can be cut off mid-call, and says so on standard error. One still
    // blocked in a write is left to the end of the process.
    console->stopping = true;
    console->changed.notify_all();
    if (console->changed.wait_until(hold, until, [] { return console->stopped; })) {
        hold.unlock();
        writer->join();
    }
}

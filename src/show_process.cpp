#include "show_process.h"

#include "console_writer.h"
#include "music.h"
#include "service_notify.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

// Set by Ctrl+C or SIGTERM (on Windows also Ctrl+Break and closing the
// console); the loop then ends as it does on a close request.
static volatile std::sig_atomic_t stopSignal = 0;

#ifdef _WIN32
// Windows' own status for a program ended by Ctrl+C or Ctrl+Break.
constexpr UINT controlCExit = 0xC000013A;

// Runs on a thread of its own that the system starts for each event.
static BOOL WINAPI consoleEvent(DWORD event)
{
    if (stopSignal != 0) {
        // A second event while the program shuts down ends it at once.
        return FALSE;
    }
    stopSignal = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends as soon as this returns, so wait here while the
        // main thread gives the display back; main's exit ends this wait.
        Sleep(INFINITE);
    }
    return TRUE;
}
#else
// Started with SIGHUP ignored (nohup): the program is to outlive its
// terminal, so a hang-up stays ignored.
static bool hangUpIgnored = false;

static void requestStop(int signal)
{
    stopSignal = signal;
    // A second stop signal of either kind while the program shuts down ends
    // it at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!hangUpIgnored) {
        std::signal(SIGHUP, SIG_DFL);
    }
}
#endif

// The report writes only twice a second, so unbuffered costs nothing.
void setUpConsole()
{
    openStandardStreams();
    setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef _WIN32
    // The messages carry their own "\r\n"; text mode would write "\r\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    startConsoleWriter();
}

// SDL would turn these signals into a quit event that nothing here reads.
// Ending like a close request lets GLFW give the display back whole, full
// screen included.
void installStopHandlers()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#ifdef _WIN32
    SetConsoleCtrlHandler(consoleEvent, TRUE);
#else
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    // The terminal closed: the commonest way a desktop ends the program.
    struct sigaction hangUp;
    hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    if (!hangUpIgnored) {
        std::signal(SIGHUP, requestStop);
    }
#endif
}

bool stopRequested()
{
    return stopSignal != 0;
}

// Whoever started the program learns that it was interrupted, as from any
// program that Ctrl+C ends: a shell loop stops, a script sees the signal.
void endAsStopped()
{
    if (stopSignal == 0) {
        return;
    }
    flushConsoleWriter();
#ifdef _WIN32
    ExitProcess(controlCExit);
#else
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);
#endif
}

// Windows' end of a process takes its libraries apart while their threads
// may still run; Wine's PulseAudio driver, with SDL's device still playing
// through it, can then fault on the way out. So the audio ends before the
// process, wherever that is quick.
void closeAudio()
{
    if (endMusic()) {
        SDL_Quit();
    }
}

bool reportSecond(int32_t *lastSecond, int32_t *frameCount)
{
    double t = glfwGetTime();
    if (t <= static_cast<double>(*lastSecond + 1)) {
        return false;
    }
    *lastSecond = static_cast<int32_t>(t);
    char line[64];
    snprintf(line, sizeof line, "Time : %i|FPS : %i", *lastSecond, *frameCount);
    consolePrintf("%s\r\n", line);
    serviceNotifyStatus(line);
    *frameCount = 0;
    return true;
}

void frameDone()
{
    if (serviceNotifyWantsReady()) {
        glFinish();
    }
    serviceNotifyFrame(SDL_GetTicksNS());
}

int64_t nextFrameNs(int64_t lastNs, int64_t nowNs, int refreshHz)
{
    int64_t period = 1000000000 / (refreshHz > 0 ? refreshHz : 60);
    int64_t next = lastNs + period;
    return next < nowNs ? nowNs : next;
}

// When the frame being drawn is due, by SDL's clock; paceFrame's alone, for
// the whole run (one window a process).
static int64_t frameDueNs = 0;

void paceFrame(GLFWwindow *window)
{
    if (glfwGetPlatform() != GLFW_PLATFORM_WAYLAND) {
        return;
    }
    GLFWmonitor *monitor = glfwGetWindowMonitor(window);
    if (monitor == nullptr) {
        monitor = glfwGetPrimaryMonitor();
    }
    const GLFWvidmode *mode = monitor == nullptr ? nullptr : glfwGetVideoMode(monitor);
    int64_t now = static_cast<int64_t>(SDL_GetTicksNS());
    frameDueNs = nextFrameNs(frameDueNs, now, mode == nullptr ? 0 : mode->refreshRate);
    if (frameDueNs > now) {
        SDL_DelayNS(static_cast<Uint64>(frameDueNs - now));
    }
}

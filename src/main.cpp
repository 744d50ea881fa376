#include "app_state.h"
#include "gpu_reset.h"
#include "music.h"
#include "music_clock.h"
#include "quad.h"
#include "screen_awake.h"
#include "service_notify.h"
#include "shader_loader.h"
#include "show_window.h"
#include "window_input.h"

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

// Asks hybrid-graphics drivers for the discrete GPU.
extern "C" {
__declspec(dllexport) unsigned long NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}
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
static void requestStop(int signal)
{
    stopSignal = signal;
    // A second stop signal of either kind while the program shuts down ends
    // it at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}
#endif

// Every message reaches a pipe or file the moment it is written, even those
// without a line end; the report writes only twice a second.
static void setUpConsole()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef _WIN32
    // The messages carry their own "\r\n"; text mode would write "\r\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// SDL would turn these signals into a quit event that nothing here reads.
// Ending like a close request lets GLFW give the display back whole, full
// screen included. Called before SDL_Init, which reads the hint.
static void installStopHandlers()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#ifdef _WIN32
    SetConsoleCtrlHandler(consoleEvent, TRUE);
#else
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
#endif
}

// Whoever started the program learns that it was interrupted, as from any
// program that Ctrl+C ends: a shell loop stops, a script sees the signal.
static void endAsStopped()
{
    if (stopSignal == 0) {
        return;
    }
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
static void closeAudio()
{
    if (endMusic()) {
        SDL_Quit();
    }
}

// The once-a-second line, by the system's clock, also handed to a service
// manager as the show's status. True when a second has passed.
static bool reportSecond(int32_t *lastSecond, int32_t *frameCount)
{
    double t = glfwGetTime();
    if (t <= static_cast<double>(*lastSecond + 1)) {
        return false;
    }
    *lastSecond = static_cast<int32_t>(t);
    char line[64];
    snprintf(line, sizeof line, "Time : %i|FPS : %i", *lastSecond, *frameCount);
    printf("%s\r\n", line);
    serviceNotifyStatus(line);
    *frameCount = 0;
    return true;
}

// A service manager hears that the show is up only once its first picture
// is on the screen, and after that only while frames keep coming.
static void frameDone()
{
    if (serviceNotifyWantsReady()) {
        glFinish();
    }
    serviceNotifyFrame(SDL_GetTicksNS());
}

int main(int, char **)
{
    setUpConsole();
    installStopHandlers();
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        puts("Failed to Initialize SDL with Audio\r");
        return -1;
    }
    if (!loadMusic()) {
        return -1;
    }
    int width, height;
    GLFWwindow *window = openShowWindow("Solvarine - Kettlemoor", &width, &height);
    if (window == nullptr) {
        closeAudio();
        return -1;
    }
    glfwSetKeyCallback(window, inputCallback);
    keepScreenAwake(window);
    watchMonitors();

    // A failed load leaves -1: the window still opens and shows the clear
    // colour, and the loader has said why, so neither result is examined.
    shaderID = loadShader(vertexShaderSource, fragmentShaderSource);
    setupShaderInputs(width, height);
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);
    beginPlayMusic();

    // The picture's time follows the music the device has played, once
    // there is music to follow; the report counts the system's seconds.
    MusicClock clock;
    musicClockStart(&clock, glfwGetTime(), SDL_GetTicksNS());
    double foldPeriod = musicFoldPeriod(musicCopyFrames(), musicRate());
    int32_t lastSecond = 0;
    int32_t frameCount = 0;
    const char *gpuLost = nullptr;
    serviceNotifyOpen(SDL_GetTicksNS());
    while (!glfwWindowShouldClose(window) && stopSignal == 0 && gpuLost == nullptr) {
        MusicReading reading;
        if (musicReading(&reading)) {
            musicClockObserve(&clock, reading);
        }
        double picture = musicClockStep(&clock, SDL_GetTicksNS(), musicRate());
        // The music enters once the first six seconds have been reported.
        if (lastSecond > 5) {
            frameUpdateMusic(picture - musicEntrySeconds);
        }
        drawFrameAt(VAO, static_cast<float>(musicFoldedTime(picture, foldPeriod)));
        glfwSwapBuffers(window);
        glfwPollEvents();
        returnToFullScreen(window);
        frameDone();
        frameCount++;
        if (reportSecond(&lastSecond, &frameCount)) {
            gpuLost = checkGpuReset();
        }
    }

    if (gpuLost != nullptr) {
        fputs(gpuLost, stdout);
    }
    serviceNotifyClose();
    letScreenSleep();
    glfwTerminate();
    closeAudio();
    endAsStopped();
    return gpuLost == nullptr ? 0 : gpuResetExitStatus;
}

#include "app_state.h"
#include "console_writer.h"
#include "discrete_gpu.h"
#include "gpu_reset.h"
#include "music.h"
#include "music_clock.h"
#include "quad.h"
#include "screen_awake.h"
#include "service_notify.h"
#include "shader_loader.h"
#include "show_window.h"
#include "show_process.h"
#include "window_input.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>

int main(int, char **)
{
    setUpConsole();
    installStopHandlers();
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        consolePrintf("Failed to Initialize SDL with Audio\r\n");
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
    while (!glfwWindowShouldClose(window) && !stopRequested() && gpuLost == nullptr) {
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
        paceFrame(window);
        glfwPollEvents();
        returnToFullScreen(window);
        frameDone();
        frameCount++;
        if (reportSecond(&lastSecond, &frameCount)) {
            gpuLost = checkGpuReset();
        }
    }

    if (gpuLost != nullptr) {
        consolePrintf("%s", gpuLost);
    }
    serviceNotifyClose();
    letScreenSleep();
    glfwTerminate();
    closeAudio();
    endAsStopped();
    return gpuLost == nullptr ? 0 : gpuResetExitStatus;
}

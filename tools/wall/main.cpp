// kettlemoor-wall: one show over a wall of screens, one machine a screen.
// Each machine draws its own rectangle of one canvas as large as the wall
// (canvas), at the t its system clock gives for the wall's epoch (clock),
// so machines whose clocks a time service keeps together stay in step with
// nothing sent between them; those given --sound play the music on that
// clock (sound). It draws with the show's own window, loader and quad.
#include "canvas.h"
#include "clock.h"
#include "options.h"
#include "sound.h"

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
#include "show_process.h"
#include "show_window.h"
#include "window_input.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The wall's settings, set by main before the window opens and read by the
// resize handler for the whole run.
static WallLayout layout;

// Keeps the viewport on the framebuffer, as the show's handler does, and
// the shader's canvas on this screen's rectangle of it.
static void wallFramebufferSize(GLFWwindow *, int width, int height)
{
    glViewport(0, 0, width, height);
    CanvasRect canvas = wallCanvas(layout, width, height);
    CanvasRect screen = wallScreenRect(layout, width, height);
    // Without the uniforms there may be no program current to take them.
    if (viewportSizeLoc != -1) {
        glUniform2f(viewportSizeLoc, static_cast<float>(canvas.width), static_cast<float>(canvas.height));
    }
    if (viewportOriginLoc != -1) {
        glUniform2f(viewportOriginLoc, static_cast<float>(screen.x), static_cast<float>(screen.y));
    }
}

int main(int argc, char **argv)
{
    setUpConsole();
    WallOptions options;
    int status = parseWallOptions(argc, argv, &options);
    if (status != 0) {
        return status == -1 ? 0 : status;
    }
    layout = options.layout;
    int64_t epochNs = options.epochSeconds * 1000000000;
    installStopHandlers();
    // The picture's t folds by whole copies of the song, as the show's
    // does, so the song is decoded even where no music plays.
    std::string music = options.assets + "/music.wav";
    if (!decodeMusicFrom(music.c_str())) {
        return -1;
    }
    double foldPeriod = musicFoldPeriod(musicCopyFrames(), musicRate());
    if (options.sound && !startWallSound(epochNs)) {
        return -1;
    }
    int width, height;
    GLFWwindow *window = openShowWindow("Solvarine - Kettlemoor", &width, &height);
    if (window == nullptr) {
        endWallSound();
        return -1;
    }
    glfwSetKeyCallback(window, inputCallback);
    glfwSetFramebufferSizeCallback(window, wallFramebufferSize);
    keepScreenAwake(window);
    watchMonitors();
    // A wall screen shows nothing else; F11 brings the window back.
    ToggleFullScreen(window);
    glfwGetFramebufferSize(window, &width, &height);

    // A failed load leaves -1: the window still opens and shows the clear
    // colour, and the loader has said why, so neither result is examined.
    std::string vertex = options.assets + "/shader.vert";
    std::string fragment = options.assets + "/shader.frag";
    shaderID = loadShader(vertex.c_str(), fragment.c_str());
    setupShaderInputs(width, height);
    wallFramebufferSize(window, width, height);
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);

    // The report counts the system's seconds since start-up, as the show's.
    int32_t lastSecond = 0;
    int32_t frameCount = 0;
    const char *gpuLost = nullptr;
    serviceNotifyOpen(SDL_GetTicksNS());
    while (!glfwWindowShouldClose(window) && !stopRequested() && gpuLost == nullptr) {
        followWallSound();
        drawFrameAt(VAO, static_cast<float>(wallPictureSeconds(systemClockNs(), epochNs, foldPeriod)));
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
    endWallSound();
    endAsStopped();
    return gpuLost == nullptr ? 0 : gpuResetExitStatus;
}

#include "target.h"

#include "app_state.h"
#include "colour_target.h"
#include "report.h"
#include "signals.h"
#include "sound.h"
#include "gl_context.h"
#include "music_spectrum.h"
#include "quad.h"
#include "shader_loader.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

static int targetWidth = 0;
static int targetHeight = 0;
static unsigned quadVAO = 0;

static void reportGlfwError(int, const char *description)
{
    complain(std::string("GLFW: ") + description);
}

// The shared loader writes to standard output, as the program's console.
// Here its messages are caught, and said on standard error with the
// tool's name only when the load fails: on success they are noise.
static bool loadShaders(int width, int height)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int caught = memfd_create("shader-messages", MFD_CLOEXEC);
    if (saved >= 0 && caught >= 0) {
        dup2(caught, STDOUT_FILENO);
    }
    shaderID = loadShader(vertexShaderSource, fragmentShaderSource);
    bool loaded = setupShaderInputs(width, height);
    fflush(stdout);
    if (saved >= 0 && caught >= 0) {
        dup2(saved, STDOUT_FILENO);
    }
    if (saved >= 0) {
        close(saved);
    }
    if (caught < 0) {
        return loaded;
    }
    std::string said = readAll(caught);
    close(caught);
    for (size_t start = 0; !loaded && start < said.size();) {
        size_t end = said.find('\n', start);
        end = end == std::string::npos ? said.size() : end;
        std::string line = said.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) {
            line.pop_back();
        }
        if (!line.empty()) {
            complain(line);
        }
        start = end + 1;
    }
    return loaded;
}

bool openTarget(int width, int height)
{
    targetWidth = width;
    targetHeight = height;
    glfwSetErrorCallback(reportGlfwError);
    // The driver's threads are started with the context; with the stop
    // signals blocked meanwhile, they keep them blocked and the signals
    // reach the main thread.
    blockStopSignals(true);
    hintWindowPlatform();
    bool ready = glfwInit();
    GLFWwindow *window = nullptr;
    if (ready) {
        hintGLContext();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = createContextWindow(64, 64, "Solvarine - Kettlemoor capture", false);
    }
    if (window != nullptr) {
        glfwMakeContextCurrent(window);
        ready = loadGLFunctions();
    }
    blockStopSignals(false);
    if (window == nullptr) {
        complain("cannot open a GL 3.3 core context; an X display or a Wayland compositor is needed "
                 "(Xvfb will do)");
        return false;
    }
    if (!ready) {
        complain("cannot load the GL functions");
        return false;
    }
    ColourTarget target;
    if (!sizeColourTarget(&target, width, height)) {
        complain("the GL cannot render " + std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    glViewport(0, 0, width, height);
    if (!loadShaders(width, height)) {
        complain("the shaders in ../assets/ did not load");
        return false;
    }
    // The music's texture needs the song, also for a still; a song of no
    // samples gives the silent texture, as in the show.
    Music music;
    if (musicSpectrumLoc != -1 &&
        (!loadMusicSamples(&music) ||
         (!music.samples.empty() &&
          !spectrumSetSong(music.samples.data(), static_cast<int64_t>(music.samples.size()) / music.channels,
                           music.channels, music.rate)))) {
        complain("the music in ../assets/ could not be analysed for the shader's musicSpectrum");
        return false;
    }
    unsigned VBO, EBO;
    setupQuad(&quadVAO, &VBO, &EBO);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return true;
}

void renderFrame(double t, unsigned char *pixels)
{
    // As the program does: the time in double, narrowed once.
    drawFrameAt(quadVAO, static_cast<float>(t));
    glReadPixels(0, 0, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void closeTarget()
{
    glfwTerminate();
}

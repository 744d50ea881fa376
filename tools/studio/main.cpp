// kettlemoor-studio: the show as its author works on it. It draws with the
// show's own window, shader loader, quad and music, reloads the shader pair
// and the music when they are saved, and lets the author pause, move and
// loop in time with the music following.
//
// The units, in the order main uses them: options (the command line),
// file_poll (the files looked at, read once a save settles, by file_watch's
// verdict), reload (a new program or song taken in, with shader_errors
// mapping the driver's log to FILE:LINE: lines), timeline (the keys' effect
// on time), still (S) and flash_view (the flash thresholds on what is
// shown, by flash_watch).
#include "console.h"
#include "file_poll.h"
#include "flash_view.h"
#include "options.h"
#include "reload.h"
#include "still.h"
#include "timeline.h"

#include "console_writer.h"
#include "music.h"
#include "music_clock.h"
#include "quad.h"
#include "show_process.h"
#include "show_window.h"
#include "window_input.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

// How often the files are looked at. A save settles within two polls, so
// a new picture is up within a quarter of a second plus the compile.
constexpr double pollInterval = 0.1;

// The studio's state, owned by main and its key handler on the main thread
// for the whole run.
static struct {
    Timeline timeline;
    WatchedFiles files;
    // The first line of the last failed build, shown in the title until a
    // build succeeds.
    std::string firstError;
    FlashView flashes;
    // Set by S, taken by the next frame.
    bool stillWanted = false;
    // The window title last set, so an unchanged one is not set again.
    std::string title;
} studio;

// The music's place for the picture's, and whether it plays at all.
static void followMusic()
{
    if (studio.timeline.paused) {
        musicPause();
    } else {
        musicPlayFrom(studio.timeline.at - musicEntrySeconds);
    }
}

static void sayTimelineEvent(TimelineEvent event)
{
    const Timeline &timeline = studio.timeline;
    switch (event) {
    case TimelineEvent::none:
        return;
    case TimelineEvent::paused:
        say("paused at " + secondsText(timeline.at));
        break;
    case TimelineEvent::resumed:
        say("playing from " + secondsText(timeline.at));
        break;
    case TimelineEvent::moved:
        say("moved to " + secondsText(timeline.at));
        studio.flashes.cut = true;
        break;
    case TimelineEvent::markedStart:
        say("section starts at " + secondsText(timeline.markStart));
        return;
    case TimelineEvent::markedEnd:
        say("section ends at " + secondsText(timeline.markEnd));
        return;
    case TimelineEvent::loopOn:
        say("looping " + secondsText(timeline.markStart) + " to " + secondsText(timeline.markEnd));
        studio.flashes.cut = true;
        break;
    case TimelineEvent::loopOff:
        say("loop off");
        return;
    case TimelineEvent::noSection:
        say("mark a section first: [ at its start, then ] at a later end");
        return;
    }
    followMusic();
}

// The timeline's key for a GLFW key, false for keys it does not answer.
static bool timelineKeyFor(int key, TimelineKey *move)
{
    static const struct {
        int glfw;
        TimelineKey move;
    } keys[] = {
        {GLFW_KEY_SPACE, TimelineKey::pause},
        {GLFW_KEY_LEFT, TimelineKey::back},
        {GLFW_KEY_RIGHT, TimelineKey::forward},
        {GLFW_KEY_COMMA, TimelineKey::frameBack},
        {GLFW_KEY_PERIOD, TimelineKey::frameForward},
        {GLFW_KEY_HOME, TimelineKey::home},
        {GLFW_KEY_LEFT_BRACKET, TimelineKey::markStart},
        {GLFW_KEY_RIGHT_BRACKET, TimelineKey::markEnd},
        {GLFW_KEY_L, TimelineKey::loop},
    };
    for (const auto &entry : keys) {
        if (entry.glfw == key) {
            *move = entry.move;
            return true;
        }
    }
    return false;
}

static void studioKey(GLFWwindow *window, int key, int scancode, int action, int mods)
{
    if (action == GLFW_RELEASE) {
        return;
    }
    bool repeatable =
        key == GLFW_KEY_LEFT || key == GLFW_KEY_RIGHT || key == GLFW_KEY_COMMA || key == GLFW_KEY_PERIOD;
    if (action == GLFW_REPEAT && !repeatable) {
        return;
    }
    TimelineKey move;
    if (key == GLFW_KEY_S) {
        studio.stillWanted = true;
    } else if (timelineKeyFor(key, &move)) {
        sayTimelineEvent(timelineKey(&studio.timeline, move, (mods & GLFW_MOD_SHIFT) != 0));
    } else {
        // Escape and F11 as in the show.
        inputCallback(window, key, scancode, action, mods);
    }
}

static void showTitle(GLFWwindow *window, int fps)
{
    const Timeline &timeline = studio.timeline;
    std::string title =
        "Kettlemoor Studio - " + secondsText(timeline.at) + " s - " + std::to_string(fps) + " fps";
    if (timeline.paused) {
        title += " - paused";
    } else if (timeline.looping) {
        title += " - loop " + secondsText(timeline.markStart) + " to " + secondsText(timeline.markEnd);
    }
    if (studio.flashes.watch.breaking) {
        title += " - flashes!";
    }
    if (!studio.firstError.empty()) {
        title += " - " + studio.firstError;
    }
    if (title != studio.title) {
        glfwSetWindowTitle(window, title.c_str());
        studio.title = title;
    }
}

// The files looked at again: a shader save builds the pair, a music save
// starts its decode.
static void pollFiles(GLFWwindow *window)
{
    int width, height;
    glfwGetFramebufferSize(window, &width, &height);
    if (reloadShaders(studio.files, pollShaders(&studio.files), width, height, &studio.firstError)) {
        studio.flashes.cut = true;
    }
    pollMusic(&studio.files);
}

// Audio, the music and the window, in that order; nullptr, with what was
// opened given back, when one of them cannot be had.
static GLFWwindow *openStudio(int *width, int *height)
{
    installStopHandlers();
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        consolePrintf("Failed to Initialize SDL with Audio\r\n");
        return nullptr;
    }
    if (!loadMusicFrom(studio.files.music.path.c_str())) {
        return nullptr;
    }
    GLFWwindow *window = openShowWindow("Kettlemoor Studio", width, height);
    if (window == nullptr) {
        // The audio ends before the process, as on a normal close.
        glfwTerminate();
        if (endMusic()) {
            SDL_Quit();
        }
        return nullptr;
    }
    glfwSetKeyCallback(window, studioKey);
    return window;
}

// One frame after another until the window is closed or a stop signal
// comes: time moves, the files are polled, the music is topped up, the
// picture drawn, kept if asked, watched for flashes, and shown.
static void runStudio(GLFWwindow *window, unsigned VAO)
{
    double lastTick = glfwGetTime();
    double nextPoll = lastTick + pollInterval;
    double fpsSince = lastTick;
    int frames = 0, fps = 0;
    while (!glfwWindowShouldClose(window) && !stopRequested()) {
        double now = glfwGetTime();
        if (timelineAdvance(&studio.timeline, now - lastTick)) {
            followMusic();
            studio.flashes.cut = true;
        }
        // The picture drawn now stands for the ticks of the clock since the
        // last one: a slow frame is seen for longer, a still one (paused)
        // goes on being seen.
        int flashTicks = flashTicksBetween(lastTick, now);
        lastTick = now;
        if (now >= nextPoll) {
            pollFiles(window);
            nextPoll = now + pollInterval;
        }
        takeNewMusic(studio.files.music, studio.timeline);
        // Paused, it only keeps the device; the music stays cut.
        frameUpdateMusic(studio.timeline.at - musicEntrySeconds);
        // The shader sees t as the show gives it, folded by whole copies of
        // the music, so a place deep into a long run looks as it does there.
        double period = musicFoldPeriod(musicCopyFrames(), musicRate());
        drawFrameAt(VAO, static_cast<float>(musicFoldedTime(studio.timeline.at, period)));
        if (studio.stillWanted) {
            studio.stillWanted = false;
            writeStill(window, studio.timeline.at);
        }
        watchFlashes(&studio.flashes, window, flashTicks);
        glfwSwapBuffers(window);
        paceFrame(window);
        glfwPollEvents();
        frames++;
        if (now - fpsSince >= 1.0) {
            fps = frames;
            frames = 0;
            fpsSince = now;
        }
        showTitle(window, fps);
    }
}

int main(int argc, char **argv)
{
    setUpConsole();
    StudioOptions options;
    int status = parseStudioOptions(argc, argv, &options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    studio.timeline.at = options.at;
    watchFiles(&studio.files, options.assets);

    int width, height;
    GLFWwindow *window = openStudio(&width, &height);
    if (window == nullptr) {
        return -1;
    }
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);
    lookAtFiles(&studio.files);
    buildShaders(studio.files, width, height,
                 "loaded " + studio.files.vertex.name + " and " + studio.files.fragment.name,
                 &studio.firstError);
    beginPlayMusic();
    followMusic();

    runStudio(window, VAO);

    glfwTerminate();
    bool decoded = musicStopLoading();
    if (endMusic() && decoded) {
        SDL_Quit();
    }
    endAsStopped();
    return 0;
}

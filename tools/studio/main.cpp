// kettlemoor-studio: the show as its author works on it. It draws with the
// show's own window, shader loader, quad and music, reloads the shader pair
// and the music when they are saved, and lets the author pause, move and
// loop in time with the music following.
//
// The units, in the order main uses them: options (the command line),
// file_watch (when a saved file is ready to read), shader_errors (the
// driver's log as FILE:LINE: lines), timeline (the keys' effect on time),
// png (stills) and flash_watch (the flash thresholds on what is shown).
#include "file_watch.h"
#include "flash_watch.h"
#include "options.h"
#include "png.h"
#include "shader_errors.h"
#include "timeline.h"

#include "app_state.h"
#include "music.h"
#include "music_clock.h"
#include "quad.h"
#include "shader_loader.h"
#include "show_window.h"
#include "window_input.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

// How often the files are looked at. A save settles within two polls, so
// a new picture is up within a quarter of a second plus the compile.
constexpr double pollInterval = 0.1;

// One watched file: its path, its watch, and the content last loaded.
struct Watched {
    std::string name;
    std::string path;
    FileWatch watch;
    std::string text;
    uint64_t hash = 0;
    bool loaded = false;
};

// The studio's state, owned by main and its key handler on the main thread.
static Watched vertexFile, fragmentFile, musicWav;
static Timeline timeline;
// The first line of the last failed build, shown in the title until a
// build succeeds.
static std::string firstError;
// Set by S, taken by the next frame.
static bool stillWanted = false;
// The flash thresholds on the picture shown. A cut the author makes (a
// move in time, Home, a loop coming round, a new shader) starts the
// analysis again: it is no part of the show, which never plays that cut to
// anyone, and counting it would call a calm show flashing while its author
// moves about in it. Cuts the show itself makes (the music's copies
// joining) are counted as the viewer sees them.
static FlashWatch flashWatch;
static bool flashCut = true;
// The window's picture made small on the GPU for it, and read back.
static GLuint flashFramebuffer = 0, flashColour = 0;
static int flashWindowWidth = 0, flashWindowHeight = 0;
static std::vector<unsigned char> flashPixels;
// Set when the GL cannot give it the picture.
static bool flashWatchOff = false;
// Set by Ctrl+C or SIGTERM; the loop then ends as on a close request.
static volatile std::sig_atomic_t stopSignal = 0;

static void requestStop(int signal)
{
    stopSignal = signal;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

#ifdef _WIN32
// The C runtime's stat, and so std::filesystem here, keeps whole seconds;
// two saves of the same length within a second would look alike. The
// attributes carry the time to 100 ns, and reading them opens nothing.
static FileSample sampleFile(const std::string &path)
{
    FileSample sample;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(std::filesystem::path(path).wstring().c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return sample;
    }
    sample.exists = true;
    sample.size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    uint64_t ticks =
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    sample.modifiedNs = static_cast<int64_t>(ticks * 100);
    return sample;
}
#else
static FileSample sampleFile(const std::string &path)
{
    FileSample sample;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return sample;
    }
    sample.exists = true;
    sample.size = static_cast<int64_t>(info.st_size);
    sample.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return sample;
}
#endif

// Reads the whole file into *text and lets go of it at once, so an editor
// is never kept from saving it.
static bool readWhole(const std::string &path, std::string *text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        return false;
    }
    *text = std::move(bytes);
    return true;
}

static void say(const std::string &line)
{
    printf("%s\r\n", line.c_str());
}

static std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// The music's place for the picture's, and whether it plays at all.
static void followMusic()
{
    if (timeline.paused) {
        musicPause();
    } else {
        musicPlayFrom(timeline.at - musicEntrySeconds);
    }
}

// Compiles the pair as last read. On success the new program replaces the
// old and its uniforms are found again; on failure the old one stays, and
// the driver's messages are printed against the file they are about.
static void buildShaders(int width, int height, const std::string &done)
{
    if (!vertexFile.loaded || !fragmentFile.loaded) {
        return;
    }
    ShaderStep failed;
    std::string log;
    int32_t program = buildShader(vertexFile.text.c_str(), fragmentFile.text.c_str(), &failed, &log);
    if (program < 0) {
        std::string file = failed == shaderVertex     ? vertexFile.name
                           : failed == shaderFragment ? fragmentFile.name
                                                      : vertexFile.name + " and " + fragmentFile.name;
        std::vector<std::string> lines = mapShaderLog(file, log);
        if (lines.empty()) {
            lines.push_back(file + ": error: the driver refused it without a message");
        }
        for (const std::string &line : lines) {
            say(line);
        }
        firstError = lines.front();
        return;
    }
    if (shaderID > 0) {
        glDeleteProgram(static_cast<GLuint>(shaderID));
    }
    shaderID = program;
    setupShaderInputs(width, height);
    firstError.clear();
    flashCut = true;
    say(done);
}

// Reads a shader whose watch says so; true when its content changed.
static bool takeShader(Watched *file, const FileSample &sample)
{
    // Read or not, this version of the file is dealt with: one that cannot
    // be read is said once and tried again when it changes.
    watchRead(&file->watch, sample);
    std::string text;
    if (!readWhole(file->path, &text)) {
        say("cannot read " + file->path + "; the last good version stays");
        return false;
    }
    uint64_t hash = contentHash(text.data(), text.size());
    if (file->loaded && hash == file->hash) {
        return false;
    }
    file->text = std::move(text);
    file->hash = hash;
    file->loaded = true;
    return true;
}

// Polls one shader file; true when it was saved with new content.
static bool pollShader(Watched *file)
{
    FileSample sample = sampleFile(file->path);
    switch (watchPoll(&file->watch, sample)) {
    case WatchVerdict::missing:
        say("missing " + file->path + "; the last good version stays");
        return false;
    case WatchVerdict::read:
        return takeShader(file, sample);
    case WatchVerdict::wait:
        break;
    }
    return false;
}

static void pollMusic()
{
    FileSample sample = sampleFile(musicWav.path);
    switch (watchPoll(&musicWav.watch, sample)) {
    case WatchVerdict::missing:
        say("missing " + musicWav.path + "; the music plays on");
        break;
    case WatchVerdict::read:
        // While an earlier save is still being decoded, the next poll asks
        // again.
        if (musicStartLoading(musicWav.path.c_str())) {
            watchRead(&musicWav.watch, sample);
        }
        break;
    case WatchVerdict::wait:
        break;
    }
}

// Takes a newly decoded song in at the picture's place, once it is ready.
static void takeNewMusic()
{
    int state = musicLoadingDone();
    if (state == 0) {
        return;
    }
    if (state < 0) {
        say("cannot decode " + musicWav.path + ": " + musicLoadingError() + "; the old music plays on");
        return;
    }
    if (musicTakeLoaded(timeline.at - musicEntrySeconds, !timeline.paused)) {
        say("reloaded " + musicWav.name);
    } else if (musicLoadingDone() == 0) {
        say("cannot play " + musicWav.path + ": " + musicLoadingError() + "; the old music plays on");
    }
}

static void pollFiles(int width, int height)
{
    bool vertexChanged = pollShader(&vertexFile);
    bool fragmentChanged = pollShader(&fragmentFile);
    if (vertexChanged || fragmentChanged) {
        buildShaders(width, height,
                     "reloaded " + (vertexChanged && fragmentChanged
                                        ? vertexFile.name + " and " + fragmentFile.name
                                    : vertexChanged ? vertexFile.name
                                                    : fragmentFile.name));
    }
    pollMusic();
}

// The first look at each file: read what is there, as the watch would.
static void loadFiles(int width, int height)
{
    for (Watched *file : {&vertexFile, &fragmentFile, &musicWav}) {
        FileSample sample = sampleFile(file->path);
        file->watch.previous = sample;
        file->watch.polled = true;
        if (!sample.exists) {
            say("missing " + file->path);
            file->watch.missingSaid = true;
        } else if (file != &musicWav) {
            takeShader(file, sample);
        } else {
            watchRead(&file->watch, sample);
        }
    }
    buildShaders(width, height, "loaded " + vertexFile.name + " and " + fragmentFile.name);
}

static void sayTimelineEvent(TimelineEvent event)
{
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
        flashCut = true;
        break;
    case TimelineEvent::markedStart:
        say("section starts at " + secondsText(timeline.markStart));
        return;
    case TimelineEvent::markedEnd:
        say("section ends at " + secondsText(timeline.markEnd));
        return;
    case TimelineEvent::loopOn:
        say("looping " + secondsText(timeline.markStart) + " to " + secondsText(timeline.markEnd));
        flashCut = true;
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
    switch (key) {
    case GLFW_KEY_SPACE:
        move = TimelineKey::pause;
        break;
    case GLFW_KEY_LEFT:
        move = TimelineKey::back;
        break;
    case GLFW_KEY_RIGHT:
        move = TimelineKey::forward;
        break;
    case GLFW_KEY_COMMA:
        move = TimelineKey::frameBack;
        break;
    case GLFW_KEY_PERIOD:
        move = TimelineKey::frameForward;
        break;
    case GLFW_KEY_HOME:
        move = TimelineKey::home;
        break;
    case GLFW_KEY_LEFT_BRACKET:
        move = TimelineKey::markStart;
        break;
    case GLFW_KEY_RIGHT_BRACKET:
        move = TimelineKey::markEnd;
        break;
    case GLFW_KEY_L:
        move = TimelineKey::loop;
        break;
    case GLFW_KEY_S:
        stillWanted = true;
        return;
    default:
        // Escape and F11 as in the show.
        inputCallback(window, key, scancode, action, mods);
        return;
    }
    sayTimelineEvent(timelineKey(&timeline, move, (mods & GLFW_MOD_SHIFT) != 0));
}

// Writes the frame just drawn, before it is shown, as a PNG in the working
// directory named after its time; an existing still is never overwritten.
static void writeStill(GLFWwindow *window)
{
    int width, height;
    glfwGetFramebufferSize(window, &width, &height);
    if (width <= 0 || height <= 0) {
        say("no picture to write: the window is minimised");
        return;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<unsigned char> png = encodePng(width, height, pixels.data());
    std::string base = "at-" + secondsText(timeline.at);
    std::string name = base + ".png";
    std::error_code error;
    for (int n = 2; std::filesystem::exists(name, error); n++) {
        name = base + "-" + std::to_string(n) + ".png";
    }
    std::string where = (std::filesystem::current_path(error) / name).string();
    FILE *file = fopen(name.c_str(), "wb");
    bool written = file != nullptr && fwrite(png.data(), 1, png.size(), file) == png.size();
    if (file != nullptr && fclose(file) != 0) {
        written = false;
    }
    if (!written) {
        say("cannot write the still to " + where);
        std::filesystem::remove(name, error);
        return;
    }
    say("still written to " + where);
}

// Gives the flash watch the frame just drawn, before it is shown, as ticks
// analysis frames: the window's back buffer scaled down into a small
// framebuffer and read from there, so only a few hundred kilobytes cross
// back a frame.
static void watchFlashes(GLFWwindow *window, int ticks)
{
    if (flashWatchOff) {
        return;
    }
    int width, height;
    glfwGetFramebufferSize(window, &width, &height);
    int sampleWidth, sampleHeight;
    flashSampleSize(width, height, &sampleWidth, &sampleHeight);
    if (sampleWidth == 0) {
        // Minimised: nothing is shown, and the picture on return is a cut.
        flashCut = true;
        return;
    }
    if (width != flashWindowWidth || height != flashWindowHeight) {
        if (flashFramebuffer == 0) {
            glGenFramebuffers(1, &flashFramebuffer);
            glGenRenderbuffers(1, &flashColour);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, flashColour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, sampleWidth, sampleHeight);
        glBindFramebuffer(GL_FRAMEBUFFER, flashFramebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, flashColour);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            // Whatever would be read back is no picture; better no check
            // than a wrong one.
            say("flashes: the GL cannot make the picture small; the flash check is off until the studio "
                "starts again");
            flashWatchOff = true;
            return;
        }
        flashPixels.resize(static_cast<size_t>(sampleWidth) * sampleHeight * 4);
        flashWindowWidth = width;
        flashWindowHeight = height;
        flashCut = true;
    }
    if (flashCut) {
        restartFlashWatch(&flashWatch, sampleWidth, sampleHeight);
        flashCut = false;
    }
    if (ticks == 0) {
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, flashFramebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, sampleWidth, sampleHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, flashFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, sampleWidth, sampleHeight, GL_RGBA, GL_UNSIGNED_BYTE, flashPixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FlashNews news = feedFlashWatch(&flashWatch, flashPixels.data(), ticks);
    if (news != FlashNews::none) {
        say(flashNewsLine(news, flashWatch.last));
    }
}

static void showTitle(GLFWwindow *window, int fps)
{
    static std::string shown;
    std::string title =
        "Kettlemoor Studio - " + secondsText(timeline.at) + " s - " + std::to_string(fps) + " fps";
    if (timeline.paused) {
        title += " - paused";
    } else if (timeline.looping) {
        title += " - loop " + secondsText(timeline.markStart) + " to " + secondsText(timeline.markEnd);
    }
    if (flashWatch.breaking) {
        title += " - flashes!";
    }
    if (!firstError.empty()) {
        title += " - " + firstError;
    }
    if (title != shown) {
        glfwSetWindowTitle(window, title.c_str());
        shown = title;
    }
}

static void watchFiles(const std::string &assets)
{
    vertexFile.name = "shader.vert";
    fragmentFile.name = "shader.frag";
    musicWav.name = "music.wav";
    for (Watched *file : {&vertexFile, &fragmentFile, &musicWav}) {
        file->path = (std::filesystem::path(assets) / file->name).string();
    }
}

int main(int argc, char **argv)
{
    // Each event line reaches a pipe or file the moment it is written.
    setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef _WIN32
    // The messages carry their own "\r\n"; text mode would write "\r\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    StudioOptions options;
    int status = parseStudioOptions(argc, argv, &options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    timeline.at = options.at;
    watchFiles(options.assets);

    // SDL would turn these signals into a quit event that nothing here reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    if (!SDL_Init(SDL_INIT_AUDIO)) {
        puts("Failed to Initialize SDL with Audio\r");
        return -1;
    }
    if (!loadMusicFrom(musicWav.path.c_str())) {
        return -1;
    }
    int width, height;
    GLFWwindow *window = openShowWindow("Kettlemoor Studio", &width, &height);
    if (window == nullptr) {
        // The audio ends before the process, as on a normal close.
        glfwTerminate();
        if (endMusic()) {
            SDL_Quit();
        }
        return -1;
    }
    glfwSetKeyCallback(window, studioKey);
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);
    loadFiles(width, height);
    beginPlayMusic();
    followMusic();

    double lastTick = glfwGetTime();
    double nextPoll = lastTick + pollInterval;
    double fpsSince = lastTick;
    int frames = 0, fps = 0;
    while (!glfwWindowShouldClose(window) && stopSignal == 0) {
        double now = glfwGetTime();
        if (timelineAdvance(&timeline, now - lastTick)) {
            followMusic();
            flashCut = true;
        }
        // The picture drawn now stands for the ticks of the clock since the
        // last one: a slow frame is seen for longer, a still one (paused)
        // goes on being seen.
        int flashTicks = flashTicksBetween(lastTick, now);
        lastTick = now;
        if (now >= nextPoll) {
            glfwGetFramebufferSize(window, &width, &height);
            pollFiles(width, height);
            nextPoll = now + pollInterval;
        }
        takeNewMusic();
        // Paused, it only keeps the device; the music stays cut.
        frameUpdateMusic(timeline.at - musicEntrySeconds);
        // The shader sees t as the show gives it, folded by whole copies of
        // the music, so a place deep into a long run looks as it does there.
        drawFrameAt(VAO, static_cast<float>(
                             musicFoldedTime(timeline.at, musicFoldPeriod(musicCopyFrames(), musicRate()))));
        if (stillWanted) {
            stillWanted = false;
            writeStill(window);
        }
        watchFlashes(window, flashTicks);
        glfwSwapBuffers(window);
        glfwPollEvents();
        frames++;
        if (now - fpsSince >= 1.0) {
            fps = frames;
            frames = 0;
            fpsSince = now;
        }
        showTitle(window, fps);
    }

    glfwTerminate();
    musicStopLoading();
    if (endMusic()) {
        SDL_Quit();
    }
    if (stopSignal != 0) {
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    return 0;
}

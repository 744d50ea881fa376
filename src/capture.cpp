// kettlemoor-capture: renders the presentation offline, frame by frame, and
// has ffmpeg encode it with its music. The picture comes from the program's
// own shader loader, quad and frame draw, with the time taken from the frame
// number, so a capture is the same on every machine however fast it draws.
#include "app_state.h"
#include "quad.h"
#include "shader_loader.h"

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <SDL3/SDL.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

static const char *usage =
    "Usage: kettlemoor-capture [OPTION]...\n"
    "Renders the presentation from ../assets/ offline and writes it, with its music, as an MP4\n"
    "(H.264 and AAC) through ffmpeg. Needs an X display for its GL context (Xvfb will do).\n"
    "\n"
    "  --duration SECONDS  length of the video (default 30)\n"
    "  --size WxH          frame size in pixels, even numbers (default 1920x1080)\n"
    "  --fps N             frames a second (default 60)\n"
    "  --output PATH       where to write (default capture.mp4)\n"
    "  --still T           write one PNG of the frame at T seconds to the output path instead\n"
    "  --help              show this and exit\n";

struct Options {
    double duration = 30.0;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::string output = "capture.mp4";
    double still = -1.0;
};

// Set by Ctrl+C or SIGTERM; the render loop stops and removes its work.
static volatile std::sig_atomic_t interrupted = 0;

static void interrupt(int)
{
    interrupted = 1;
}

static bool fail(const std::string &message)
{
    fprintf(stderr, "kettlemoor-capture: %s\n", message.c_str());
    return false;
}

static bool parseNumber(const char *text, double low, double high, double *value)
{
    char *end = nullptr;
    errno = 0;
    double parsed = strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
        parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

static bool parseSize(const char *text, int *width, int *height)
{
    int w = 0, h = 0, used = 0;
    if (sscanf(text, "%5dx%5d%n", &w, &h, &used) != 2 || text[used] != '\0') {
        return false;
    }
    // yuv420p halves both dimensions for colour, so they must be even.
    if (w < 2 || h < 2 || w > 16384 || h > 16384 || w % 2 != 0 || h % 2 != 0) {
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

// Returns 0 to go on, or the exit status to stop with (0 after --help).
static int parseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        std::string value;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (name != "--help" && i + 1 < argc) {
            value = argv[++i];
        } else if (name != "--help") {
            fail(name + " needs a value; see --help");
            return 2;
        }
        double number = 0.0;
        bool good = true;
        if (name == "--help") {
            fputs(usage, stdout);
            return -1;
        } else if (name == "--duration") {
            good = parseNumber(value.c_str(), 0.001, 86400.0, &options->duration);
        } else if (name == "--size") {
            good = parseSize(value.c_str(), &options->width, &options->height);
        } else if (name == "--fps") {
            good = parseNumber(value.c_str(), 1.0, 1000.0, &number) && number == std::floor(number);
            options->fps = static_cast<int>(number);
        } else if (name == "--output") {
            good = !value.empty();
            options->output = value;
        } else if (name == "--still") {
            good = parseNumber(value.c_str(), 0.0, 1e7, &options->still);
        } else {
            fail("unknown option " + name + "; see --help");
            return 2;
        }
        if (!good) {
            fail("bad value '" + value + "' for " + name + "; see --help");
            return 2;
        }
    }
    return 0;
}

// The directory the output goes to must exist and take new files.
static bool checkOutputDirectory(const std::string &output)
{
    size_t slash = output.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail("no directory " + directory + " for " + output);
    }
    if (access(directory.c_str(), W_OK) != 0) {
        return fail("cannot write to " + directory);
    }
    return true;
}

// The program's music gate replayed on the capture's clock: a report each
// time t passes the last reported second, and the music queued at the start
// of the frame after the report of second 6.
static double musicEntry(int fps)
{
    int32_t lastSecond = 0;
    for (long n = 0;; n++) {
        if (lastSecond > 5) {
            return static_cast<double>(n) / fps;
        }
        float t = static_cast<float>(static_cast<double>(n) / fps);
        if (t > static_cast<float>(lastSecond + 1)) {
            lastSecond = static_cast<int32_t>(t);
        }
    }
}

// The decoded music as 32-bit float samples in its own rate and channels.
struct Music {
    std::vector<float> samples;
    int rate = 0;
    int channels = 0;
};

static bool loadMusicSamples(Music *music)
{
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(musicFile, &spec, &data, &length)) {
        printf("Failed to Load WAV at %s\n", musicFile);
        return false;
    }
    SDL_AudioSpec floats = {SDL_AUDIO_F32, spec.channels, spec.freq};
    Uint8 *converted = nullptr;
    int convertedLength = 0;
    bool ok =
        SDL_ConvertAudioSamples(&spec, data, static_cast<int>(length), &floats, &converted, &convertedLength);
    SDL_free(data);
    if (!ok) {
        printf("Failed to Load WAV at %s\n", musicFile);
        return false;
    }
    music->samples.resize(convertedLength / sizeof(float));
    memcpy(music->samples.data(), converted, convertedLength);
    SDL_free(converted);
    music->rate = spec.freq;
    music->channels = spec.channels;
    return true;
}

static bool writeAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR && !interrupted) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The sound track: silence until the music's entry, then whole copies of it
// back to back, cut at the end of the video. Closes fd when done, or when
// ffmpeg stops reading.
static void writeSoundTrack(int fd, const Music &music, double entry, double duration)
{
    size_t total = static_cast<size_t>(std::llround(duration * music.rate)) * music.channels;
    size_t silent = std::min(total, static_cast<size_t>(std::llround(entry * music.rate)) * music.channels);
    std::vector<float> silence(4096 * music.channels, 0.0f);
    size_t done = 0;
    bool open = true;
    while (open && done < silent) {
        size_t n = std::min(silence.size(), silent - done);
        open = writeAll(fd, silence.data(), n * sizeof(float));
        done += n;
    }
    while (open && done < total && !music.samples.empty()) {
        size_t n = std::min(music.samples.size(), total - done);
        open = writeAll(fd, music.samples.data(), n * sizeof(float));
        done += n;
    }
    close(fd);
}

// A running ffmpeg with the read ends of our pipes as its inputs 3 and 4.
struct Encoder {
    pid_t pid = -1;
    int video = -1;
    int audio = -1;
    int log = -1;
};

static bool startEncoder(const std::vector<std::string> &arguments, Encoder *encoder)
{
    int video[2], audio[2], log[2];
    if (pipe2(video, O_CLOEXEC) != 0 || pipe2(audio, O_CLOEXEC) != 0 || pipe2(log, O_CLOEXEC) != 0) {
        return fail(std::string("cannot make pipes: ") + strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log[1], 2);
    posix_spawn_file_actions_adddup2(&actions, video[0], 3);
    posix_spawn_file_actions_adddup2(&actions, audio[0], 4);
    // Its own process group: Ctrl+C in the terminal reaches only us, and we
    // decide what becomes of the half-written file.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int error = posix_spawnp(&encoder->pid, "ffmpeg", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(video[0]);
    close(audio[0]);
    close(log[1]);
    encoder->video = video[1];
    encoder->audio = audio[1];
    encoder->log = log[0];
    if (error != 0) {
        encoder->pid = -1;
        return fail(std::string("cannot run ffmpeg: ") + strerror(error) + " (install ffmpeg)");
    }
    return true;
}

// Reads what ffmpeg says until it closes its end.
static void collectLog(int fd, std::string *text)
{
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text->append(buffer, static_cast<size_t>(n));
        }
    }
}

// The last count lines of text, without the final line end.
static std::string lastLines(std::string text, int count)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    size_t start = text.size();
    while (count-- > 0 && start != std::string::npos && start > 0) {
        start = text.rfind('\n', start - 1);
    }
    return start == std::string::npos || start == text.size() ? text : text.substr(start + 1);
}

static void showProgress(int done, int total, double elapsed, bool final)
{
    double rate = elapsed > 0.0 ? done / elapsed : 0.0;
    int left = rate > 0.0 ? static_cast<int>((total - done) / rate) : 0;
    const int width = 30;
    int filled = total > 0 ? done * width / total : width;
    fprintf(stderr, "\r[%.*s%.*s] %d/%d frames, %.1f fps, %d:%02d left ", filled,
            "##############################", width - filled, "------------------------------", done, total,
            rate, left / 60, left % 60);
    if (final) {
        fputc('\n', stderr);
    }
}

static double now()
{
    return SDL_GetTicksNS() / 1e9;
}

int main(int argc, char **argv)
{
    Options options;
    int status = parseOptions(argc, argv, &options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    bool still = options.still >= 0.0;
    if (!checkOutputDirectory(options.output)) {
        return 1;
    }
    signal(SIGINT, interrupt);
    signal(SIGTERM, interrupt);
    // A dead ffmpeg shows up as a failed write, not as our death.
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IONBF, 0);

    Music music;
    if (!still && !loadMusicSamples(&music)) {
        return 1;
    }

    // A hidden window only lends its context: the frames go to a
    // framebuffer object of the asked size, whatever the screen's.
    glfwInit();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow *window = glfwCreateWindow(64, 64, "Solvarine - Kettlemoor capture", nullptr, nullptr);
    if (window == nullptr) {
        puts("Failed to create GLFW window\r");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        puts("Failed to initialize GLAD\r");
        glfwTerminate();
        return 1;
    }
    const int width = options.width, height = options.height;
    GLuint framebuffer, colour;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fail("the GL cannot render " + std::to_string(width) + "x" + std::to_string(height));
        glfwTerminate();
        return 1;
    }
    glViewport(0, 0, width, height);

    shaderID = loadShader(vertexShaderSource, fragmentShaderSource);
    if (!setupShaderInputs(width, height)) {
        fail("the shaders in ../assets/ did not load");
        glfwTerminate();
        return 1;
    }
    unsigned VAO, VBO, EBO;
    setupQuad(&VAO, &VBO, &EBO);

    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string partial = options.output + ".part" + std::to_string(getpid());
    std::vector<std::string> arguments = {
        "ffmpeg",   "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
        "rawvideo", "-pix_fmt",     "rgba",      "-s",    size,       "-r", std::to_string(options.fps),
        "-i",       "pipe:3"};
    int frames = 1;
    double entry = 0.0;
    if (still) {
        arguments.insert(arguments.end(), {"-vf", "vflip", "-frames:v", "1", "-pix_fmt", "rgb24", "-c:v",
                                           "png", "-f", "image2", "-update", "1", partial});
    } else {
        frames = static_cast<int>(std::llround(options.duration * options.fps));
        entry = musicEntry(options.fps);
        arguments.insert(arguments.end(), {"-f",        "f32le",
                                           "-ar",       std::to_string(music.rate),
                                           "-ac",       std::to_string(music.channels),
                                           "-i",        "pipe:4",
                                           "-vf",       "vflip",
                                           "-c:v",      "libx264",
                                           "-preset",   "veryfast",
                                           "-crf",      "18",
                                           "-pix_fmt",  "yuv420p",
                                           "-c:a",      "aac",
                                           "-b:a",      "192k",
                                           "-movflags", "+faststart",
                                           "-f",        "mp4",
                                           partial});
    }
    Encoder encoder;
    if (!startEncoder(arguments, &encoder)) {
        glfwTerminate();
        return 1;
    }
    std::string log;
    std::thread logReader(collectLog, encoder.log, &log);
    std::thread soundWriter;
    if (still) {
        close(encoder.audio);
    } else {
        soundWriter = std::thread(writeSoundTrack, encoder.audio, std::cref(music), entry, options.duration);
    }

    bool terminal = isatty(STDERR_FILENO) != 0;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    double started = now(), shown = 0.0;
    bool written = true;
    int done = 0;
    for (; done < frames && written && !interrupted; done++) {
        // As the program does: the time in double, narrowed once.
        double seconds = still ? options.still : static_cast<double>(done) / options.fps;
        drawFrameAt(VAO, static_cast<float>(seconds));
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        written = writeAll(encoder.video, pixels.data(), pixels.size());
        if (terminal && now() - shown > 0.25) {
            shown = now();
            showProgress(done + 1, frames, shown - started, false);
        }
    }
    if (interrupted) {
        kill(encoder.pid, SIGKILL);
    }
    close(encoder.video);
    if (soundWriter.joinable()) {
        soundWriter.join();
    }
    int encoderStatus = 0;
    waitpid(encoder.pid, &encoderStatus, 0);
    logReader.join();
    close(encoder.log);
    glfwTerminate();

    if (interrupted) {
        unlink(partial.c_str());
        if (terminal) {
            fputc('\n', stderr);
        }
        fail("interrupted; nothing written to " + options.output);
        return 130;
    }
    if (!written || !WIFEXITED(encoderStatus) || WEXITSTATUS(encoderStatus) != 0) {
        unlink(partial.c_str());
        if (terminal) {
            fputc('\n', stderr);
        }
        std::string said = lastLines(log, 10);
        fail("ffmpeg failed" +
             (WIFEXITED(encoderStatus) ? " with status " + std::to_string(WEXITSTATUS(encoderStatus))
                                       : std::string(" by a signal")) +
             (said.empty() ? std::string(", saying nothing") : ":\n" + said));
        return 1;
    }
    if (rename(partial.c_str(), options.output.c_str()) != 0) {
        fail("cannot rename " + partial + " to " + options.output + ": " + strerror(errno));
        unlink(partial.c_str());
        return 1;
    }
    double elapsed = now() - started;
    if (terminal) {
        showProgress(frames, frames, elapsed, true);
    }
    if (still) {
        fprintf(stderr, "kettlemoor-capture: wrote %s, the frame at %g s, %s\n", options.output.c_str(),
                options.still, size.c_str());
    } else {
        fprintf(
            stderr,
            "kettlemoor-capture: wrote %s, %d frames (%g s at %d fps, %s) in %.1f s, %.1f frames a second\n",
            options.output.c_str(), frames, options.duration, options.fps, size.c_str(), elapsed,
            frames / elapsed);
    }
    return 0;
}

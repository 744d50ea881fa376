#include "encoder.h"

#include "report.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

extern char **environ;

// How long a wait runs before it looks at the stop flag again: a signal
// that lands just before a blocking call is seen this much later.
static const int patienceMs = 100;

// A child that hangs (on a stalled disk or share, or a broken build of it)
// would hold the capture forever, so every wait on one has a limit. ffmpeg
// may leave the frames and the sound untaken this long before the capture
// gives up on it.
static const int stallLimitS = 60;

// How long a child may take to finish once its input has ended: a base,
// and a second more for each thousand frames, since ffmpeg rewrites the
// whole file to put its index first and ffprobe reads all of it.
static int finishLimitS(int baseS, int frames)
{
    return baseS + frames / 1000;
}

static std::chrono::steady_clock::time_point after(int seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

std::vector<std::string> encoderArguments(const Options &options, const Music &music,
                                          const std::string &partial)
{
    std::vector<std::string> arguments = {
        "ffmpeg",    "-hide_banner",
        "-loglevel", "error",
        "-xerror",   "-nostdin",
        "-f",        "rawvideo",
        "-pix_fmt",  "rgba",
        "-s",        std::to_string(options.width) + "x" + std::to_string(options.height),
        "-r",        std::to_string(options.fps),
        "-i",        "pipe:3"};
    if (options.still >= 0.0) {
        arguments.insert(arguments.end(), {"-vf", "vflip", "-frames:v", "1", "-pix_fmt", "rgb24", "-c:v",
                                           "png", "-f", "image2pipe", "-y", "file:" + partial});
        return arguments;
    }
    // Players take HD video as BT.709 in TV range whatever it says, and SD
    // as whatever it says: converting with that matrix and saying so shows
    // the colours as rendered on both.
    arguments.insert(arguments.end(),
                     {"-f",
                      "f32le",
                      "-ar",
                      std::to_string(music.rate),
                      "-ac",
                      std::to_string(music.channels),
                      "-i",
                      "pipe:4",
                      "-vf",
                      "vflip,scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int,"
                      "format=yuv420p",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-crf",
                      "18",
                      "-colorspace",
                      "bt709",
                      "-color_primaries",
                      "bt709",
                      "-color_trc",
                      "bt709",
                      "-color_range",
                      "tv",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "192k",
                      "-movflags",
                      "+faststart",
                      "-f",
                      "mp4",
                      "-y",
                      "file:" + partial});
    return arguments;
}

// A fresh file in memory for a child's messages: unlike a pipe, it needs no
// reader while the child runs and cannot make the child wait.
static int memoryFile(const char *name)
{
    return memfd_create(name, MFD_CLOEXEC);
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

// Starts a child in its own process group, so that a Ctrl+C in the terminal
// reaches only us and we decide what becomes of its work. moves lists
// (from, to) descriptors.
static bool spawn(const std::vector<std::string> &arguments, const std::vector<std::pair<int, int>> &moves,
                  pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto &move : moves) {
        posix_spawn_file_actions_adddup2(&actions, move.first, move.second);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        *pid = -1;
        complain("cannot run " + arguments[0] + ": " + strerror(error) + " (install ffmpeg)");
        return false;
    }
    return true;
}

// Waits up to limitS seconds for the child called name to exit; false when
// a stop signal came first, or after a message when the child cannot be
// waited for or the time ran out. The caller ends the child.
static bool waitChild(pid_t pid, const char *name, int limitS, int *status)
{
    auto deadline = after(limitS);
    while (stopSignal() == 0) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            complain(std::string("cannot wait for ") + name + ": " + strerror(errno));
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            complain(std::string(name) + " did not finish within " + std::to_string(limitS) +
                     " s; it was ended");
            return false;
        }
        poll(nullptr, 0, patienceMs / 4);
    }
    return false;
}

// Ends the child and its group at once and collects it.
static void endChild(pid_t pid)
{
    kill(-pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

static std::string describeStatus(int status)
{
    if (WIFEXITED(status)) {
        return "with status " + std::to_string(WEXITSTATUS(status));
    }
    return "by signal " + std::to_string(WTERMSIG(status));
}

static void closeFd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

Encoder::~Encoder()
{
    closeInputs();
    if (pid > 0) {
        endChild(pid);
    }
    closeFd(&log);
    if (!committed && !partial.empty()) {
        unlink(partial.c_str());
    }
}

bool Encoder::start(const std::vector<std::string> &arguments, const std::string &partialPath,
                    SoundTrack *soundTrack)
{
    // The name may be taken already (a capture with the same pid in another
    // container writing to the same directory): creating the file here, and
    // only then owning the name, keeps the destructor from removing a file
    // that is not ours. ffmpeg is told -y to write over this empty one.
    int claimed = open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claimed < 0) {
        complain("cannot create " + partialPath + ": " + strerror(errno));
        return false;
    }
    close(claimed);
    partial = partialPath;
    sound = soundTrack;
    int video[2] = {-1, -1}, audio[2] = {-1, -1};
    log = memoryFile("ffmpeg-log");
    if (log < 0 || pipe2(video, O_CLOEXEC) != 0 || (sound != nullptr && pipe2(audio, O_CLOEXEC) != 0)) {
        complain(std::string("cannot make pipes: ") + strerror(errno));
        closeFd(&video[0]);
        closeFd(&video[1]);
        return false;
    }
    std::vector<std::pair<int, int>> moves = {{log, 2}, {video[0], 3}};
    if (sound != nullptr) {
        moves.push_back({audio[0], 4});
    }
    bool started = spawn(arguments, moves, &pid);
    closeFd(&video[0]);
    closeFd(&audio[0]);
    videoInput = video[1];
    soundInput = audio[1];
    // Our ends never block: every wait goes through waitReady, which sees a
    // stop signal however long ffmpeg leaves a pipe full.
    fcntl(videoInput, F_SETFL, O_NONBLOCK);
    if (soundInput >= 0) {
        fcntl(soundInput, F_SETFL, O_NONBLOCK);
    }
    return started;
}

// Polls fd, feeding the sound track while it waits. False on a stop signal,
// a broken sound pipe, or after a message when ffmpeg has taken nothing for
// the stall limit.
bool Encoder::waitReady(int fd, short events)
{
    auto deadline = after(stallLimitS);
    while (stopSignal() == 0) {
        struct pollfd fds[2] = {{fd, events, 0}, {soundInput, POLLOUT, 0}};
        int count = soundInput >= 0 && fd != soundInput ? 2 : 1;
        int ready = poll(fds, count, patienceMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                complain("ffmpeg took nothing for " + std::to_string(stallLimitS) + " s; it was ended");
                stalled = true;
                return false;
            }
            continue;
        }
        if (count == 2 && fds[1].revents != 0) {
            if (!feedSound(sound, soundInput)) {
                return false;
            }
            deadline = after(stallLimitS);
            if (soundFinished(*sound)) {
                closeFd(&soundInput);
            }
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
    return false;
}

bool Encoder::sendFrame(const void *pixels, size_t size)
{
    const char *bytes = static_cast<const char *>(pixels);
    while (size > 0) {
        if (!waitReady(videoInput, POLLOUT)) {
            return false;
        }
        ssize_t written = write(videoInput, bytes, size);
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void Encoder::closeInputs()
{
    closeFd(&videoInput);
    closeFd(&soundInput);
}

// What ffprobe counts in the file of frames frames: one "type,packets" line
// a stream. 1 when it ran and exited 0, 0 when it failed, -1 after a
// message when it did not finish in time.
static int probe(const std::string &path, bool video, int frames, std::string *said)
{
    int out = memoryFile("ffprobe-output");
    if (out < 0) {
        *said = strerror(errno);
        return 0;
    }
    pid_t child;
    bool ran = spawn({"ffprobe", "-v", "error", "-f", video ? "mp4" : "png_pipe", "-count_packets",
                      "-show_entries", "stream=codec_type,nb_read_packets", "-of", "csv=p=0", "file:" + path},
                     {{out, 1}, {out, 2}}, &child);
    int status = 0;
    bool answered = true;
    if (ran && !waitChild(child, "ffprobe", finishLimitS(10, frames), &status)) {
        endChild(child);
        ran = false;
        answered = stopSignal() != 0;
    }
    *said = readAll(out);
    close(out);
    if (!answered) {
        return -1;
    }
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

bool Encoder::finish(int frames, bool video)
{
    closeFd(&videoInput);
    // ffmpeg may want the rest of the sound before it ends the video.
    while (soundInput >= 0) {
        if (!waitReady(soundInput, POLLOUT) || !feedSound(sound, soundInput) || soundFinished(*sound)) {
            closeFd(&soundInput);
        }
    }
    int status = 0;
    if (stalled || !waitChild(pid, "ffmpeg", finishLimitS(60, frames), &status)) {
        return false;
    }
    pid = -1;
    std::string said = lastLines(readAll(log), 10);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        complain("ffmpeg failed " + describeStatus(status) +
                 (said.empty() ? ", saying nothing" : ":\n" + said));
        return false;
    }
    // ffmpeg exits 0 after some failures, a full disk while it writes the
    // index among them; they show only in what it says.
    if (!said.empty()) {
        complain("ffmpeg reported errors:\n" + said);
        return false;
    }
    struct stat info;
    if (stat(partial.c_str(), &info) != 0 || info.st_size == 0) {
        complain("ffmpeg exited 0 but wrote nothing to " + partial);
        return false;
    }
    std::string counted;
    if (stopSignal() != 0) {
        return false;
    }
    int probed = probe(partial, video, frames, &counted);
    if (stopSignal() != 0 || probed < 0) {
        return false;
    }
    unsigned long videoPackets = 0, audioPackets = 0;
    size_t line = 0;
    while (line < counted.size()) {
        size_t end = counted.find('\n', line);
        std::string text = counted.substr(line, end == std::string::npos ? std::string::npos : end - line);
        unsigned long packets = 0;
        char type[16];
        if (sscanf(text.c_str(), "%15[a-z],%lu", type, &packets) == 2) {
            (strcmp(type, "video") == 0 ? videoPackets : audioPackets) += packets;
        }
        line = end == std::string::npos ? counted.size() : end + 1;
    }
    if (probed == 0 || videoPackets != static_cast<unsigned long>(frames) || (video && audioPackets == 0)) {
        complain("ffmpeg exited 0 but its file is not whole: " + std::to_string(videoPackets) + " of " +
                 std::to_string(frames) + " frames" +
                 (video ? ", " + std::to_string(audioPackets) + " sound packets" : "") +
                 (counted.empty() ? "" : "; ffprobe says:\n" + lastLines(counted, 5)));
        return false;
    }
    return true;
}

bool Encoder::commit(const std::string &output)
{
    if (rename(partial.c_str(), output.c_str()) != 0) {
        complain("cannot rename " + partial + " to " + output + ": " + strerror(errno));
        return false;
    }
    committed = true;
    return true;
}

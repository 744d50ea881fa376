#include "encoder.h"

#include "child.h"
#include "probe.h"
#include "report.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

// A child that hangs (on a stalled disk or share, or a broken build of it)
// would hold the capture forever, so every wait on one has a limit. ffmpeg
// may leave the frames and the sound untaken this long before the capture
// gives up on it.
static const int stallLimitS = 60;

bool encoderInstalled()
{
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    if (onPath("ffmpeg", folders) && onPath("ffprobe", folders)) {
        return true;
    }
    complain("ffmpeg is not installed: a video or a still needs ffmpeg and ffprobe on PATH "
             "(--check-flashes needs neither)");
    return false;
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
    bool started = spawnChild(arguments, moves, &pid);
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
    return probeWhole(partial, video, frames);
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

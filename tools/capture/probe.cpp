#include "probe.h"

#include "child.h"
#include "report.h"
#include "signals.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

PacketCount countPackets(const std::string &said)
{
    PacketCount count;
    size_t line = 0;
    while (line < said.size()) {
        size_t end = said.find('\n', line);
        std::string text = said.substr(line, end == std::string::npos ? std::string::npos : end - line);
        unsigned long packets = 0;
        char type[16];
        if (sscanf(text.c_str(), "%15[a-z],%lu", type, &packets) == 2) {
            (strcmp(type, "video") == 0 ? count.video : count.audio) += packets;
        }
        line = end == std::string::npos ? said.size() : end + 1;
    }
    return count;
}

// What ffprobe counts in the file of frames frames: one "type,packets" line
// a stream. 1 when it ran and exited 0, 0 when it failed, -1 after a
// message when it did not finish in time.
static int runProbe(const std::string &path, bool video, int frames, std::string *said)
{
    int out = memoryFile("ffprobe-output");
    if (out < 0) {
        *said = strerror(errno);
        return 0;
    }
    pid_t child;
    bool ran =
        spawnChild({"ffprobe", "-v", "error", "-f", video ? "mp4" : "png_pipe", "-count_packets",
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

bool probeWhole(const std::string &path, bool video, int frames)
{
    std::string counted;
    if (stopSignal() != 0) {
        return false;
    }
    int probed = runProbe(path, video, frames, &counted);
    if (stopSignal() != 0 || probed < 0) {
        return false;
    }
    PacketCount count = countPackets(counted);
    if (probed == 0 || count.video != static_cast<unsigned long>(frames) || (video && count.audio == 0)) {
        complain("ffmpeg exited 0 but its file is not whole: " + std::to_string(count.video) + " of " +
                 std::to_string(frames) + " frames" +
                 (video ? ", " + std::to_string(count.audio) + " sound packets" : "") +
                 (counted.empty() ? "" : "; ffprobe says:\n" + lastLines(counted, 5)));
        return false;
    }
    return true;
}

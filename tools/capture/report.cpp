#include "report.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

static double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static const double started = now();
static double shownAt = -1.0;
static bool barOpen = false;

static void endProgress()
{
    if (barOpen) {
        fputc('\n', stderr);
        barOpen = false;
    }
}

void complain(const std::string &message)
{
    endProgress();
    fprintf(stderr, "kettlemoor-capture: %s\n", message.c_str());
}

void sayResult(const std::string &line)
{
    endProgress();
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

void showProgress(int done, int total, bool final)
{
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    double at = now();
    if (!terminal || (!final && at - shownAt < 0.25)) {
        return;
    }
    shownAt = at;
    double elapsed = at - started;
    double rate = elapsed > 0.0 ? done / elapsed : 0.0;
    int left = rate > 0.0 ? static_cast<int>((total - done) / rate) : 0;
    const int width = 30;
    int filled = total > 0 ? done * width / total : width;
    fprintf(stderr, "\r[%.*s%.*s] %d/%d frames, %.1f fps, %d:%02d left ", filled,
            "##############################", width - filled, "------------------------------", done, total,
            rate, left / 60, left % 60);
    barOpen = true;
    if (final) {
        endProgress();
    }
}

void reportWritten(const Options &options, int frames)
{
    double elapsed = now() - started;
    if (options.still >= 0.0) {
        fprintf(stderr, "kettlemoor-capture: wrote %s, the frame at %g s, %dx%d\n", options.output.c_str(),
                options.still, options.width, options.height);
        return;
    }
    fprintf(
        stderr,
        "kettlemoor-capture: wrote %s, %d frames (%g s at %d fps, %dx%d) in %.1f s, %.1f frames a second\n",
        options.output.c_str(), frames, options.duration, options.fps, options.width, options.height, elapsed,
        frames / elapsed);
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

#include "flashes.h"

#include "flash_check.h"
#include "report.h"
#include "signals.h"
#include "sound.h"
#include "target.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

static double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int chooseFlashStretch(Options *options)
{
    if (options->durationGiven) {
        return 0;
    }
    Music music;
    if (!loadMusicSamples(&music)) {
        return 1;
    }
    double length = static_cast<double>(music.samples.size()) / music.channels / music.rate;
    double end = musicEntry(options->fps) + 2.0 * length;
    options->duration = end - options->from;
    if (options->duration * options->fps < 1.0) {
        char text[160];
        snprintf(
            text, sizeof text,
            "--from %g is past the end of the music's second copy at %.3f s; give --duration; see --help",
            options->from, end);
        complain(text);
        return 2;
    }
    return 0;
}

// Where a field lies on the screen, in percent across from the left and
// down from the top. The analysis counts rows as GL reads them, from the
// bottom.
static std::string place(const FlashCount &count, const Options &options)
{
    int top = options.height - (count.y + count.height);
    char text[96];
    snprintf(text, sizeof text, "%.0f-%.0f%% across, %.0f-%.0f%% down", 100.0 * count.x / options.width,
             100.0 * (count.x + count.width) / options.width, 100.0 * top / options.height,
             100.0 * (top + count.height) / options.height);
    return text;
}

// A run of seconds, one frame apart, each breaking one threshold: said
// once, with the worst of them.
struct BreakingRun {
    const char *kind = "";
    bool open = false;
    double first = 0.0, last = 0.0;
    double worstAt = 0.0;
    FlashCount worst;
};

static void closeRun(BreakingRun *run, const Options &options)
{
    if (!run->open) {
        return;
    }
    char text[256];
    snprintf(text, sizeof text,
             "flashes: %s, %d in the second from %.3f s, over %.0f%% of the 10-degree field at %s; "
             "over the threshold in the seconds from %.3f s to %.3f s",
             run->kind, run->worst.flashes, run->worstAt, 100.0 * run->worst.share,
             place(run->worst, options).c_str(), run->first, run->last);
    sayResult(text);
    run->open = false;
}

static void extendRun(BreakingRun *run, const FlashCount &count, double at, const Options &options)
{
    if (count.flashes <= 3) {
        closeRun(run, options);
        return;
    }
    if (!run->open) {
        run->open = true;
        run->first = at;
        run->worst = FlashCount();
    }
    run->last = at;
    if (count.flashes > run->worst.flashes) {
        run->worst = count;
        run->worstAt = at;
    }
}

int checkFlashes(const Options &options)
{
    int frames = frameCount(options);
    FlashCheck check;
    startFlashCheck(&check, options.width, options.height, options.fps);
    std::vector<unsigned char> pixels(static_cast<size_t>(options.width) * options.height * 4);
    BreakingRun general, red;
    general.kind = "general";
    red.kind = "red";
    FlashSecond worst;
    double started = now();
    bool broken = false;
    for (int n = 0; n < frames && stopSignal() == 0; n++) {
        renderFrame(options.from + static_cast<double>(n) / options.fps, pixels.data());
        FlashSecond second = addFlashFrame(&check, pixels.data(), 4);
        // The seconds at the start hold fewer frames and lie inside the
        // first whole one; they count only when there is no whole one.
        if (second.frames == options.fps || (n == frames - 1 && frames < options.fps)) {
            double at = options.from + static_cast<double>(second.firstFrame) / options.fps;
            extendRun(&general, second.general, at, options);
            extendRun(&red, second.red, at, options);
            broken = broken || breaksFlashThresholds(second);
            int most = std::max(second.general.flashes, second.red.flashes);
            if (worst.frames == 0 || most > std::max(worst.general.flashes, worst.red.flashes)) {
                worst = second;
            }
        }
        showProgress(n + 1, frames, false);
    }
    if (stopSignal() != 0) {
        return 128 + stopSignal();
    }
    closeRun(&general, options);
    closeRun(&red, options);
    showProgress(frames, frames, true);
    double elapsed = now() - started;
    char text[256];
    snprintf(text, sizeof text,
             "flash check of %.3f s to %.3f s: %s; the worst second from %.3f s has %d general and %d red "
             "flashes (at most 3 of each)",
             options.from, options.from + static_cast<double>(frames) / options.fps,
             broken ? "over the threshold" : "within the thresholds",
             options.from + static_cast<double>(worst.firstFrame) / options.fps, worst.general.flashes,
             worst.red.flashes);
    sayResult(text);
    fprintf(stderr,
            "kettlemoor-capture: checked %d frames (%dx%d at %d fps) in %.1f s, %.1f frames a second\n",
            frames, options.width, options.height, options.fps, elapsed, frames / elapsed);
    return broken ? 1 : 0;
}

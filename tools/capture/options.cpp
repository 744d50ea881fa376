#include "options.h"

#include "report.h"

#include "command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

static const char *usage =
    "Usage: kettlemoor-capture [OPTION]...\n"
    "Renders the presentation from ../assets/ offline and writes it, with its music, as an MP4\n"
    "(H.264 in BT.709 TV range, and AAC) through ffmpeg. Needs an X display for its GL context\n"
    "(Xvfb will do).\n"
    "\n"
    "  --duration SECONDS  length of the video, at least one frame (default 30)\n"
    "  --size WxH          frame size in pixels, even numbers (default 1920x1080)\n"
    "  --fps N             frames a second (default 60)\n"
    "  --output PATH       where to write (default capture.mp4, or still.png with --still)\n"
    "  --still T           write one PNG of the frame at T seconds instead of a video\n"
    "  --check-flashes     write nothing; check the show at 60 fps against the general and red\n"
    "                      flash thresholds (WCAG 2.x), by default at 256x144 from 0 s to the\n"
    "                      end of the music's second copy, in at most 3840x2160 pixels\n"
    "  --from SECONDS      where the flash check starts (default 0)\n"
    "  --help              show this and exit\n"
    "\n"
    "Exit status: 0 once the whole file is at PATH; 1 when the capture failed (nothing is left\n"
    "at PATH); 2 for a bad command line; 128+N when stopped by signal N (INT, TERM, HUP, QUIT).\n"
    "With --check-flashes: 0 when the show stays within the thresholds, 1 when it breaks them\n"
    "or cannot be checked.\n";

static bool parseSize(const std::string &text, int *width, int *height)
{
    int w = 0, h = 0, used = 0;
    if (sscanf(text.c_str(), "%5dx%5d%n", &w, &h, &used) != 2 || text[used] != '\0') {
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

// Finding out only after the whole render that the output cannot be
// written wastes the render.
static bool checkOutput(const std::string &output)
{
    struct stat info;
    bool exists = stat(output.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        complain(output + " is a directory; name a file to write");
        return false;
    }
    // The file is moved into place whole, which would put it in place of a
    // pipe or a device (/dev/stdout, and as root even /dev/null) rather
    // than write into it.
    if (exists && !S_ISREG(info.st_mode)) {
        complain(output + " is not a regular file; name a file to write");
        return false;
    }
    size_t slash = output.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        complain("no directory " + directory + " for " + output);
        return false;
    }
    if (access(directory.c_str(), W_OK) != 0) {
        complain("cannot write to " + directory);
        return false;
    }
    return true;
}

int frameCount(const Options &options)
{
    return static_cast<int>(std::llround(options.duration * options.fps));
}

// The flash check writes nothing and counts flashes a second at the
// capture's 60 frames a second; --from is its own.
static int checkCombination(const Options &options, const std::vector<std::string> &given)
{
    for (const std::string &name : given) {
        bool capturing = name == "--output" || name == "--still" || name == "--fps";
        if (options.checkFlashes && capturing) {
            complain(name + " cannot go with --check-flashes; see --help");
            return 2;
        }
        if (!options.checkFlashes && name == "--from") {
            complain("--from goes only with --check-flashes; see --help");
            return 2;
        }
    }
    return 0;
}

// The capture's options, each checked and kept in *options as it comes.
static std::vector<OptionRule> optionRules(Options *options)
{
    return {
        {"--duration", true,
         [options](const std::string &value) {
             options->durationGiven = true;
             return parseNumber(value, 0.001, 86400.0, &options->duration);
         }},
        {"--size", true,
         [options](const std::string &value) {
             options->sizeGiven = true;
             return parseSize(value, &options->width, &options->height);
         }},
        {"--fps", true,
         [options](const std::string &value) {
             double number = 0.0;
             bool good = parseNumber(value, 1.0, 1000.0, &number) && number == std::floor(number);
             options->fps = static_cast<int>(number);
             return good;
         }},
        {"--output", true,
         [options](const std::string &value) {
             options->output = value;
             return !value.empty();
         }},
        {"--still", true,
         [options](const std::string &value) { return parseNumber(value, 0.0, 1e7, &options->still); }},
        {"--check-flashes", false,
         [options](const std::string &) {
             options->checkFlashes = true;
             return true;
         }},
        {"--from", true,
         [options](const std::string &value) { return parseNumber(value, 0.0, 1e7, &options->from); }},
    };
}

int parseOptions(int argc, char **argv, Options *options)
{
    CommandLine line{usage, optionRules(options), complain, true};
    std::vector<std::string> given;
    int status = parseCommandLine(argc, argv, line, &given);
    if (status != 0) {
        return status;
    }
    status = checkCombination(*options, given);
    if (status != 0) {
        return status;
    }
    if (options->checkFlashes && !options->sizeGiven) {
        options->width = checkWidth;
        options->height = checkHeight;
    }
    if (options->checkFlashes && static_cast<long>(options->width) * options->height > checkLargest) {
        char text[160];
        snprintf(
            text, sizeof text,
            "--size %dx%d is too large for --check-flashes, which takes at most 3840x2160 pixels in all; "
            "see --help",
            options->width, options->height);
        complain(text);
        return 2;
    }
    bool still = options->still >= 0.0;
    // A rounding that made a video of no frames would be an audio file.
    if (!still && options->duration * options->fps < 1.0 - 1e-9) {
        char text[128];
        snprintf(text, sizeof text, "--duration %g is shorter than one frame at %d fps; see --help",
                 options->duration, options->fps);
        complain(text);
        return 2;
    }
    if (options->checkFlashes) {
        return 0;
    }
    if (options->output.empty()) {
        options->output = still ? "still.png" : "capture.mp4";
    }
    return checkOutput(options->output) ? 0 : 1;
}

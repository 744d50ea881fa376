#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

static const char *usage =
    "Usage: kettlemoor-studio [--assets DIR] [--at SECONDS]\n"
    "Plays the presentation as the show does, from DIR/shader.vert, DIR/shader.frag and\n"
    "DIR/music.wav, and reloads each of them when it is saved. A shader that does not compile\n"
    "leaves the last good picture on screen; its errors are printed as FILE:LINE: messages\n"
    "and the first stays in the window title until a good save.\n"
    "\n"
    "  --assets DIR    where the show's files are (default ../assets, as the show reads them)\n"
    "  --at SECONDS    where in the show to start (default 0)\n"
    "  --help          show this and exit\n"
    "\n"
    "Keys: Space pause/resume; Left/Right one second back/on (with Shift ten); ',' and '.'\n"
    "one frame back/on while paused; Home back to 0; '[' and ']' mark a section, L loops it;\n"
    "S writes the picture as a PNG in the working directory; F11 full screen; Escape quits.\n"
    "\n"
    "Exit status: 0 when closed; 2 for a bad command line; -1 (255) when the window, the GL\n"
    "context or the music cannot be opened.\n";

static void complain(const std::string &message)
{
    fprintf(stderr, "kettlemoor-studio: %s\n", message.c_str());
}

static bool parseSeconds(const std::string &text, double *value)
{
    char *end = nullptr;
    errno = 0;
    double parsed = strtod(text.c_str(), &end);
    // A week is far beyond any show; the limit keeps the clock's float
    // precision meaningful.
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < 0.0 ||
        parsed > 604800.0) {
        return false;
    }
    *value = parsed;
    return true;
}

int parseStudioOptions(int argc, char **argv, StudioOptions *options)
{
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help") {
            fputs(usage, stdout);
            return -1;
        }
        if (name.compare(0, 2, "--") != 0) {
            complain("unexpected argument '" + name + "'; options only, see --help");
            return 2;
        }
        std::string value;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (name != "--assets" && name != "--at") {
            complain("unknown option " + name + "; see --help");
            return 2;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            complain(name + " needs a value; see --help");
            return 2;
        }
        if (name != "--assets" && name != "--at") {
            complain("unknown option " + name + "; see --help");
            return 2;
        }
        // "--assets --at 3" is a forgotten value, not a folder named --at.
        if (value.compare(0, 2, "--") == 0) {
            complain(name + " needs a value, not the option " + value + "; see --help");
            return 2;
        }
        bool good = name == "--at" ? parseSeconds(value, &options->at) : !value.empty();
        if (!good) {
            complain("bad value '" + value + "' for " + name + "; see --help");
            return 2;
        }
        if (name == "--assets") {
            options->assets = value;
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(options->assets, error)) {
        complain("no folder " + options->assets + "; name the one holding the show's files with --assets");
        return 2;
    }
    return 0;
}

#include "options.h"

#include "command_line.h"

#include <cstdio>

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

// The studio's options, each checked and kept in *options as it comes.
static std::vector<OptionRule> optionRules(StudioOptions *options)
{
    return {
        assetsOption(&options->assets),
        // A week is far beyond any show; the limit keeps the clock's float
        // precision meaningful.
        {"--at", true,
         [options](const std::string &value) { return parseNumber(value, 0.0, 604800.0, &options->at); }},
    };
}

int parseStudioOptions(int argc, char **argv, StudioOptions *options)
{
    int status = parseCommandLine(argc, argv, CommandLine{usage, optionRules(options), complain}, nullptr);
    if (status != 0) {
        return status;
    }
    return assetsFolderFound(options->assets, complain) ? 0 : 2;
}

#include "options.h"

#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

static const char *usage =
    "Usage: kettlemoor-wall --wall COLSxROWS --screen COL,ROW [--gap PIXELS] [--epoch UNIX_SECONDS]\n"
    "                       [--sound] [--assets DIR]\n"
    "Plays the presentation over a wall of screens, one machine a screen: each draws its own\n"
    "part of one picture as large as all the screens and the gaps between them, at the time\n"
    "its system clock gives, so the machines stay in step without a word between them once\n"
    "their clocks are kept to one server. Every machine of a wall is given the same --wall,\n"
    "--gap and --epoch, and its own --screen.\n"
    "\n"
    "  --wall COLSxROWS      the screens across and down, e.g. 3x1\n"
    "  --screen COL,ROW      this machine's screen, counted from 0,0 at the top left\n"
    "  --gap PIXELS          the picture hidden between neighbouring screens (default 0)\n"
    "  --epoch UNIX_SECONDS  when the wall's time is 0 (default 1767225600, 2026-01-01 UTC)\n"
    "  --sound               play the music on this machine\n"
    "  --assets DIR          where the show's files are (default ../assets, as the show reads them)\n"
    "  --help                show this and exit\n"
    "\n"
    "Keys: F11 full screen and back; Escape quits.\n"
    "\n"
    "Exit status: 0 when closed; 2 for a bad command line; -1 (255) when the window, the GL\n"
    "context or the music cannot be opened.\n";

static void complain(const std::string &message)
{
    fprintf(stderr, "kettlemoor-wall: %s\n", message.c_str());
}

// A whole decimal number from low to high, with an optional minus sign and
// nothing else; *value is left alone when it is not.
static bool parseWhole(const std::string &text, int64_t low, int64_t high, int64_t *value)
{
    size_t digits = text.compare(0, 1, "-") == 0 ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 18 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

// The wall's options, each checked and kept in *options as it comes.
static std::vector<OptionRule> optionRules(WallOptions *options)
{
    WallLayout *layout = &options->layout;
    return {
        {"--wall", true,
         [layout](const std::string &value) {
             return parseWallSize(value, &layout->columns, &layout->rows);
         }},
        {"--screen", true,
         [layout](const std::string &value) {
             return parseScreenPlace(value, &layout->column, &layout->row);
         }},
        {"--gap", true,
         [layout](const std::string &value) {
             int64_t gap = 0;
             if (!parseWhole(value, 0, wallMostGap, &gap)) {
                 return false;
             }
             layout->gap = static_cast<int>(gap);
             return true;
         }},
        {"--epoch", true,
         [options](const std::string &value) {
             return parseWhole(value, 0, wallLatestEpochSeconds, &options->epochSeconds);
         }},
        {"--sound", false,
         [options](const std::string &) {
             options->sound = true;
             return true;
         }},
        assetsOption(&options->assets),
    };
}

int parseWallOptions(int argc, char **argv, WallOptions *options)
{
    std::vector<std::string> given;
    int status = parseCommandLine(argc, argv, CommandLine{usage, optionRules(options), complain}, &given);
    if (status != 0) {
        return status;
    }
    // A machine that guessed its place would show another's part of the
    // picture, so both are asked for.
    for (const char *needed : {"--wall", "--screen"}) {
        if (std::find(given.begin(), given.end(), needed) == given.end()) {
            complain(std::string(needed) + " is needed; see --help");
            return 2;
        }
    }
    const WallLayout &layout = options->layout;
    if (!wallPlaceFits(layout)) {
        complain("--screen " + std::to_string(layout.column) + "," + std::to_string(layout.row) +
                 " is not on a " + std::to_string(layout.columns) + "x" + std::to_string(layout.rows) +
                 " wall; columns and rows count from 0");
        return 2;
    }
    return assetsFolderFound(options->assets, complain) ? 0 : 2;
}

#pragma once

#include <functional>
#include <string>
#include <vector>

// The command line of a tool beside the show: each tool lists the options
// it takes, and one parser walks argv for all of them, so every tool words
// a bad command line the same way.

// One option a tool takes.
struct OptionRule {
    // As typed, "--at".
    const char *name;
    // A flag takes none; a valued option is given as "--at 3" or "--at=3".
    bool takesValue;
    // Checks the value (empty for a flag) and keeps it in the tool's
    // options; false has the value refused as "bad value 'V' for NAME".
    std::function<bool(const std::string &value)> take;
};

// What a tool's command line is checked against.
struct CommandLine {
    // Printed on standard output for --help.
    const char *usage;
    std::vector<OptionRule> rules;
    // Writes one message about a bad command line, with the tool's name.
    void (*complain)(const std::string &message);
    // The capture tool has always asked an unknown option at the end of the
    // line for its value ("--colour needs a value") before naming it
    // unknown; it keeps that wording.
    bool unknownNeedsValue = false;
};

// Walks argv against the rules, in order, taking each option's value as it
// goes. Returns 0 when all were taken, with the names given in order in
// *given (when not null); -1 after --help; 2 after one message about the
// first bad argument. A value that is itself an option ("--assets --at 3")
// is taken for a forgotten value, never for a file named --at.
int parseCommandLine(int argc, char **argv, const CommandLine &line, std::vector<std::string> *given);

// --assets DIR, the folder holding shader.vert, shader.frag and music.wav,
// kept in *assets; an empty one is refused.
OptionRule assetsOption(std::string *assets);

// Whether assets names a folder; false after a message through complain
// that says which option names the right one.
bool assetsFolderFound(const std::string &assets, void (*complain)(const std::string &message));

// A decimal number from low to high, the whole text and finite; *value is
// left alone when it is not.
bool parseNumber(const std::string &text, double low, double high, double *value);

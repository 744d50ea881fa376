#include "command_line.h"

#include "console_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

bool parseNumber(const std::string &text, double low, double high, double *value)
{
    char *end = nullptr;
    errno = 0;
    double parsed = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
        parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

OptionRule assetsOption(std::string *assets)
{
    return {"--assets", true, [assets](const std::string &value) {
                if (value.empty()) {
                    return false;
                }
                *assets = value;
                return true;
            }};
}

bool assetsFolderFound(const std::string &assets, void (*complain)(const std::string &message))
{
    std::error_code error;
    // The name is UTF-8 on every system, as SDL and the C runtime read it.
    if (!std::filesystem::is_directory(std::filesystem::u8path(assets), error)) {
        complain("no folder " + assets + "; name the one holding the show's files with --assets");
        return false;
    }
    return true;
}

static const OptionRule *findRule(const CommandLine &line, const std::string &name)
{
    for (const OptionRule &rule : line.rules) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

static bool isOption(const std::string &text)
{
    return text.compare(0, 2, "--") == 0;
}

// Takes argv[*i] and, where it needs one, its value, moving *i past what
// it used. Returns 0, or 2 after a message.
static int takeArgument(int argc, char **argv, int *i, const CommandLine &line, std::string *name)
{
    *name = argv[*i];
    if (!isOption(*name)) {
        line.complain("unexpected argument '" + *name + "'; options only, see --help");
        return 2;
    }
    std::string value;
    size_t equals = name->find('=');
    bool attached = equals != std::string::npos;
    if (attached) {
        value = name->substr(equals + 1);
        name->resize(equals);
    }
    const OptionRule *rule = findRule(line, *name);
    if (!attached && rule == nullptr && !line.unknownNeedsValue) {
        line.complain("unknown option " + *name + "; see --help");
        return 2;
    }
    if (!attached && (rule == nullptr || rule->takesValue)) {
        if (*i + 1 >= argc) {
            line.complain(*name + " needs a value; see --help");
            return 2;
        }
        value = argv[++*i];
    }
    if (rule == nullptr) {
        line.complain("unknown option " + *name + "; see --help");
        return 2;
    }
    if (!rule->takesValue && attached) {
        line.complain(*name + " takes no value; see --help");
        return 2;
    }
    if (rule->takesValue && isOption(value)) {
        line.complain(*name + " needs a value, not the option " + value + "; see --help");
        return 2;
    }
    if (!rule->take(value)) {
        line.complain("bad value '" + value + "' for " + *name + "; see --help");
        return 2;
    }
    return 0;
}

int parseCommandLine(int argc, char **argv, const CommandLine &line, std::vector<std::string> *given)
{
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--help") {
            consolePrintf("%s", line.usage);
            return -1;
        }
        std::string name;
        int status = takeArgument(argc, argv, &i, line, &name);
        if (status != 0) {
            return status;
        }
        if (given != nullptr) {
            given->push_back(name);
        }
    }
    return 0;
}

#include "shader_errors.h"

#include <cctype>
#include <cstdlib>

// Reads the decimal number at text[*at], moving *at past it; -1 when there
// is none.
static long readNumber(const std::string &text, size_t *at)
{
    size_t start = *at;
    while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at]))) {
        ++*at;
    }
    if (*at == start || *at - start > 9) {
        return -1;
    }
    return strtol(text.c_str() + start, nullptr, 10);
}

static bool takeText(const std::string &text, size_t *at, const char *expected)
{
    size_t length = std::char_traits<char>::length(expected);
    if (text.compare(*at, length, expected) != 0) {
        return false;
    }
    *at += length;
    return true;
}

static std::string trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
        return "";
    }
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// "0:12(5): error: msg" (Mesa) -> 12, "error: msg".
static long mesaLine(const std::string &text, std::string *rest)
{
    size_t at = 0;
    if (readNumber(text, &at) < 0 || !takeText(text, &at, ":")) {
        return -1;
    }
    long line = readNumber(text, &at);
    if (line < 0 || !takeText(text, &at, "(") || readNumber(text, &at) < 0 || !takeText(text, &at, "): ")) {
        return -1;
    }
    *rest = text.substr(at);
    return line;
}

// "0(12) : error C0000: msg" (NVIDIA) -> 12, "error C0000: msg".
static long nvidiaLine(const std::string &text, std::string *rest)
{
    size_t at = 0;
    if (readNumber(text, &at) < 0 || !takeText(text, &at, "(")) {
        return -1;
    }
    long line = readNumber(text, &at);
    if (line < 0 || !takeText(text, &at, ") : ")) {
        return -1;
    }
    *rest = text.substr(at);
    return line;
}

// "ERROR: 0:12: msg" (AMD, Intel) -> 12, "error: msg"; the same for
// WARNING.
static long upperCaseLine(const std::string &text, std::string *rest)
{
    size_t at = 0;
    std::string kind;
    if (takeText(text, &at, "ERROR: ")) {
        kind = "error: ";
    } else if (takeText(text, &at, "WARNING: ")) {
        kind = "warning: ";
    } else {
        return -1;
    }
    if (readNumber(text, &at) < 0 || !takeText(text, &at, ":")) {
        return -1;
    }
    long line = readNumber(text, &at);
    if (line < 0 || !takeText(text, &at, ":")) {
        return -1;
    }
    *rest = kind + trimmed(text.substr(at));
    return line;
}

// The closing counts some drivers add after the messages themselves.
static bool isSummary(const std::string &text)
{
    return text.find("compilation errors.") != std::string::npos ||
           text.find("compilation aborted") != std::string::npos;
}

std::vector<std::string> mapShaderLog(const std::string &file, const std::string &log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        std::string text = trimmed(log.substr(start, end - start));
        start = end + 1;
        if (text.empty() || isSummary(text)) {
            continue;
        }
        std::string rest;
        long line = mesaLine(text, &rest);
        if (line < 0) {
            line = nvidiaLine(text, &rest);
        }
        if (line < 0) {
            line = upperCaseLine(text, &rest);
        }
        if (line < 0) {
            lines.push_back(file + ": " + text);
        } else {
            lines.push_back(file + ":" + std::to_string(line) + ": " + rest);
        }
    }
    return lines;
}

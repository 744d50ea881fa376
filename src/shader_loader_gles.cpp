#include "shader_loader.h"

#include <cctype>

// Position just past the comments and white space at pos, which GLSL allows
// before the version line.
static size_t skipComments(const std::string &text, size_t pos)
{
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n') {
            pos++;
        } else if (text.compare(pos, 2, "//") == 0) {
            pos = text.find('\n', pos);
        } else if (text.compare(pos, 2, "/*") == 0) {
            size_t end = text.find("*/", pos + 2);
            pos = end == std::string::npos ? end : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

// Position past the spaces and tabs at pos.
static size_t skipBlanks(const std::string &text, size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        pos++;
    }
    return pos;
}

// Position past word at pos when it is there as a whole word, else npos.
static size_t skipWord(const std::string &text, size_t pos, const char *word)
{
    size_t length = std::char_traits<char>::length(word);
    if (text.compare(pos, length, word) != 0) {
        return std::string::npos;
    }
    size_t end = pos + length;
    bool whole = end >= text.size() || !(isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
    return whole ? end : std::string::npos;
}

std::string glesShaderText(const std::string &text, bool fragment)
{
    size_t start = skipComments(text, 0);
    if (start >= text.size() || text[start] != '#') {
        return text;
    }
    size_t pos = skipWord(text, skipBlanks(text, start + 1), "version");
    if (pos != std::string::npos) {
        pos = skipWord(text, skipBlanks(text, pos), "330");
    }
    if (pos == std::string::npos) {
        return text;
    }
    pos = skipBlanks(text, pos);
    size_t core = skipWord(text, pos, "core");
    if (core != std::string::npos) {
        pos = skipBlanks(text, core);
    }
    // Only a line ending (or a comment) may follow; "compatibility" or
    // anything else is left for the driver to refuse.
    size_t lineEnd = text.find('\n', pos);
    size_t rest = lineEnd == std::string::npos ? text.size() : lineEnd;
    if (rest > pos && text[rest - 1] == '\r') {
        rest--;
    }
    bool lineComment = text.compare(pos, 2, "//") == 0;
    // A block comment that runs on past the line would swallow what
    // follows it here.
    size_t closed = text.find("*/", pos + 2);
    bool blockComment = text.compare(pos, 2, "/*") == 0 && closed != std::string::npos && closed + 2 <= rest;
    if (pos != rest && !lineComment && !blockComment) {
        return text;
    }
    std::string newline =
        lineEnd != std::string::npos && lineEnd > 0 && text[lineEnd - 1] == '\r' ? "\r\n" : "\n";
    std::string es = text.substr(0, start) + "#version 300 es" + (pos == rest ? "" : " ") +
                     text.substr(pos, rest - pos) + newline;
    if (fragment) {
        // The line after the version line keeps its number in the
        // driver's messages: GLSL ES numbers the line after "#line N" as N.
        size_t lines = 2;
        for (size_t i = 0; i < start; i++) {
            lines += text[i] == '\n';
        }
        es += "precision highp float;" + newline + "#line " + std::to_string(lines) + newline;
    }
    if (lineEnd != std::string::npos) {
        es += text.substr(lineEnd + 1);
    }
    return es;
}

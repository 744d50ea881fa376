#include "shader_loader.h"

#include <cctype>

// Position of the line end at or after pos, or the text's size. GLSL ends
// a line at "\r\n", "\n" or a lone "\r" alike.
static size_t findLineEnd(const std::string &text, size_t pos)
{
    size_t end = text.find_first_of("\r\n", pos);
    return end == std::string::npos ? text.size() : end;
}

// Length of the line end at pos, 0 where none is.
static size_t lineEndLength(const std::string &text, size_t pos)
{
    if (pos >= text.size()) {
        return 0;
    }
    if (text[pos] == '\r') {
        return text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    }
    return text[pos] == '\n' ? 1 : 0;
}

// The number of line ends before pos.
static size_t countLineEnds(const std::string &text, size_t pos)
{
    size_t lines = 0;
    for (size_t i = 0; i < pos; i++) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines++;
            i += lineEndLength(text, i) - 1;
        }
    }
    return lines;
}

// Position just past the comments and white space at pos, which GLSL allows
// before the version line.
static size_t skipComments(const std::string &text, size_t pos)
{
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n') {
            pos++;
        } else if (text.compare(pos, 2, "//") == 0) {
            pos = findLineEnd(text, pos);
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
    size_t rest = findLineEnd(text, pos);
    bool lineComment = text.compare(pos, 2, "//") == 0;
    // A block comment that runs on past the line would swallow what
    // follows it here.
    size_t closed = text.find("*/", pos + 2);
    bool blockComment = text.compare(pos, 2, "/*") == 0 && closed != std::string::npos && closed + 2 <= rest;
    if (pos != rest && !lineComment && !blockComment) {
        return text;
    }
    size_t after = rest + lineEndLength(text, rest);
    std::string newline = after > rest ? text.substr(rest, after - rest) : "\n";
    std::string es = text.substr(0, start) + "#version 300 es" + (pos == rest ? "" : " ") +
                     text.substr(pos, rest - pos) + newline;
    if (!fragment) {
        return es + text.substr(after);
    }
    // GLSL ES takes "#extension" only before the first statement, so the
    // precision goes after those that follow the version line.
    size_t insert = after;
    for (size_t at = skipComments(text, after); at < text.size() && text[at] == '#';
         at = skipComments(text, insert)) {
        size_t word = skipWord(text, skipBlanks(text, at + 1), "extension");
        if (word == std::string::npos) {
            break;
        }
        size_t end = findLineEnd(text, word);
        insert = end + lineEndLength(text, end);
    }
    es += text.substr(after, insert - after);
    bool ended = lineEndLength(text, insert - 1) > 0;
    if (insert > after && !ended) {
        es += newline;
    }
    // The line after the precision keeps its number in the driver's
    // messages: GLSL ES numbers the line after "#line N" as N.
    size_t line = countLineEnds(text, insert) + (ended ? 1 : 2);
    return es + "precision highp float; precision highp int;" + newline + "#line " + std::to_string(line) +
           newline + text.substr(insert);
}

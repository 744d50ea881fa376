#include "console.h"

#include "console_writer.h"

#include <cstdio>

void say(const std::string &line)
{
    consolePrintf("%s\r\n", line.c_str());
}

std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

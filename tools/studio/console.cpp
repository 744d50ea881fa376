#include "console.h"

#include <cstdio>

void say(const std::string &line)
{
    printf("%s\r\n", line.c_str());
}

std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

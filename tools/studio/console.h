#pragma once

#include <string>

// Writes one event line to standard output, with the "\r\n" the show's
// console lines end in.
void say(const std::string &line);

// Seconds as the studio's lines and titles give them: two decimals.
std::string secondsText(double seconds);
